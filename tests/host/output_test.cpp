// Where kwhost's output goes: output paths that are devices, FIFOs, symbolic
// links, existing files or "-"; standard output that cannot be written; and
// a file image that cannot be built, or memory that runs out.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

const std::string kShortMid = kFixtures + "/short.mid";
const std::string kShim = std::string(KW_BUILD_DIR) + "/lib/kw_alloc_failure_shim.so";

// Runs kwhost with standard output going to `stdoutPath` and `env` added to
// its environment; standard error is returned.
RunResult runWith(const std::vector<std::string> &args, const std::string &stdoutPath,
                  const std::vector<std::string> &env = {}) {
    RunResult r;
    std::string dir = makeTempDir();
    std::string errPath = dir + "/err";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(stdoutPath.c_str(), O_WRONLY);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        // In a folder of its own, so that nothing it makes is left elsewhere.
        if (out < 0 || err < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> argv{const_cast<char *>(kKwhost.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = readFile(errPath);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    return r;
}

std::string writtenImage() {
    std::string dir = makeTempDir();
    std::string out = dir + "/plain.mid";
    EXPECT_EQ(run({kKwhost, "write", kShortMid, out}).status, 0);
    std::string bytes = readFile(out);
    std::remove(out.c_str());
    rmdir(dir.c_str());
    return bytes;
}

class OutputPath : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0); }
    std::string dir_;
};

TEST_F(OutputPath, DeviceIsWrittenInPlace) {
    // A character device like /dev/null, reached directly and through a link.
    std::string node = dir_ + "/null";
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        RunResult r = run({kKwhost, "write", kShortMid, node});
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(node.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device node was replaced";
    }
    // Through links; roll takes its format from the name, so its link ends in .svg.
    std::string link = dir_ + "/to-null", svgLink = dir_ + "/to-null.svg";
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/null", svgLink.c_str()), 0);
    for (const auto &args : std::vector<std::vector<std::string>>{
             {kKwhost, "write", kShortMid, link}, {kKwhost, "roll", kShortMid, "-o", svgLink}}) {
        SCOPED_TRACE(args[1]);
        RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(args.back().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced";
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
    EXPECT_EQ(run({"/bin/sh", "-c", "ls -A '" + dir_ + "' | grep -c kwhost-"}).out, "0\n")
        << "no temporary file is left";
}

TEST_F(OutputPath, FifoIsWrittenInPlace) {
    std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A reader holds the FIFO open, so kwhost's open does not wait; the pipe
    // holds the small file until it is read here.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    RunResult r = run({kKwhost, "write", kShortMid, fifo});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got(4096, '\0');
    ssize_t n = read(reader, got.data(), got.size());
    close(reader);
    got.resize(n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(got, writtenImage());
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(OutputPath, SymlinkIsFollowedAndTheFileKeepsItsMode) {
    ASSERT_EQ(mkdir((dir_ + "/songs").c_str(), 0755), 0);
    std::string target = dir_ + "/songs/song.mid", link = dir_ + "/link.mid";
    { std::ofstream(target) << "old"; }
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ASSERT_EQ(symlink("songs/song.mid", link.c_str()), 0);
    RunResult r = run({kKwhost, "write", kShortMid, link});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(readFile(target), writtenImage());
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Its owner and group stay, where this user may set them (root may).
    if (geteuid() == 0) {
        ASSERT_EQ(chown(target.c_str(), 4321, 4322), 0);
        ASSERT_EQ(run({kKwhost, "write", kShortMid, link}).status, 0);
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }

    // A plain existing file keeps its mode too.
    std::string plain = dir_ + "/plain.mid";
    { std::ofstream(plain) << "old"; }
    ASSERT_EQ(chmod(plain.c_str(), 0600), 0);
    ASSERT_EQ(run({kKwhost, "write", kShortMid, plain}).status, 0);
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(plain), writtenImage());

    // A link that leads nowhere yet: the file is made where it leads.
    std::string dangling = dir_ + "/new-link.mid";
    ASSERT_EQ(symlink("songs/new.mid", dangling.c_str()), 0);
    ASSERT_EQ(run({kKwhost, "write", kShortMid, dangling}).status, 0);
    EXPECT_EQ(readFile(dir_ + "/songs/new.mid"), writtenImage());
    ASSERT_EQ(lstat(dangling.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(OutputPath, DashIsStandardOutput) {
    RunResult w = run({kKwhost, "write", kShortMid, "-"}, dir_);
    EXPECT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.out, writtenImage());
    RunResult roll = run({kKwhost, "roll", kShortMid, "-o", "-"}, dir_);
    EXPECT_EQ(roll.status, 0) << roll.err;
    EXPECT_EQ(roll.out.compare(0, 5, "<?xml"), 0) << roll.out.substr(0, 80);
    EXPECT_NE(roll.out.find("</svg>"), std::string::npos);
    EXPECT_NE(roll.err.find("-: 5 notes"), std::string::npos) << roll.err;
    // record prints its monitor on standard output: it cannot write the file there.
    RunResult rec = run({kKwhost, "record", "-", "--source", "serial", "--", "/dev/null"}, dir_);
    EXPECT_EQ(rec.status, 2);
    EXPECT_NE(rec.err.find("OUT cannot be -"), std::string::npos) << rec.err;
    EXPECT_EQ(access((dir_ + "/-").c_str(), F_OK), -1) << "a file named - was made";
}

// Every command that prints fails when standard output cannot take it.
TEST(StandardOutput, FullDeviceFailsEveryCommandThatPrints) {
    std::string dir = makeTempDir();
    const std::vector<std::vector<std::string>> commands = {
        {"info", kShortMid},
        {"dump", kShortMid},
        {"players"},
        {"ports", "serial"},
        {"write", "--repair", kShortMid, dir + "/out.mid"},
        {"roll", kShortMid, "-o", dir + "/roll.svg"},
        {"write", kShortMid, "-"},
        {"roll", kShortMid, "-o", "-"},
        {"--help"},
        {"info", "--help"},
    };
    for (const auto &args : commands) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        RunResult r = runWith(args, "/dev/full");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("kwhost: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    }
    ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

class MemoryRunsOut : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(KW_SANITIZER_FLAGS).size())
            GTEST_SKIP() << "the shim's operator new does not mix with a sanitizer's";
        ASSERT_EQ(access(kShim.c_str(), R_OK), 0) << kShim;
        dir_ = makeTempDir();
    }
    void TearDown() override {
        if (!dir_.empty()) {
            ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
        }
    }
    std::string dir_;
};

TEST_F(MemoryRunsOut, WriteWithoutAnImageKeepsTheOldFile) {
    std::string victim = dir_ + "/victim.mid";
    { std::ofstream(victim) << "precious"; }
    std::string self = dir_ + "/self.mid";
    { std::ofstream(self, std::ios::binary) << readFile(kShortMid); }
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"write", kShortMid, victim}, {"write", "--repair", self, self}}) {
        RunResult r = runWith(args, "/dev/null",
                              {"LD_PRELOAD=" + kShim, "KW_SHIM_UNPARSE_FAILS=1",
                               "ASAN_OPTIONS=verify_asan_link_order=0"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("could not be built (out of memory, or it would pass 4 GiB)"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(self), readFile(kShortMid));
    EXPECT_EQ(run({"/bin/sh", "-c", "ls -A '" + dir_ + "' | grep -c kwhost-"}).out, "0\n");
}

TEST_F(MemoryRunsOut, EveryCommandReportsIt) {
    // A file larger than any allocation allowed: reading it runs out of memory.
    std::string big = dir_ + "/big.mid";
    { std::ofstream(big, std::ios::binary) << readFile(kShortMid) << std::string(200000, '\0'); }
    for (const char *command : {"info", "dump", "play"}) {
        SCOPED_TRACE(command);
        RunResult r = runWith({command, big}, "/dev/null",
                              {"LD_PRELOAD=" + kShim, "KW_SHIM_NEW_LIMIT=100000"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "kwhost: out of memory\n");
    }
}

// record ends as on Ctrl-C when the reader of its monitor goes (kwhost record
// ... | head): the file holds what was received, and the status says why.
TEST_F(OutputPath, RecordEndsWhenItsMonitorsReaderGoes) {
    std::string fifo = dir_ + "/midi-in", take = dir_ + "/take.mid";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int line = open(fifo.c_str(), O_RDWR);  // the sending side, held open
    ASSERT_GE(line, 0);
    ASSERT_EQ(write(line, "\x90\x3C\x40", 3), 3);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(in, 2);
        close(out[0]);
        close(line);
        execl(kKwhost.c_str(), kKwhost.c_str(), "record", take.c_str(), "--source", "serial", "--",
              fifo.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed;
    char buf[4096];
    while (printed.find("note on C4") == std::string::npos) {
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << printed;
        printed.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    // It ends at once; one that records on regardless is stopped after a
    // minute, so that the test fails instead of hanging.
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 6000 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    close(line);
    ASSERT_TRUE(ended) << "record went on after the reader of its output had gone";
    ASSERT_TRUE(WIFEXITED(status)) << "kwhost ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 141);
    RunResult dump = run({kKwhost, "dump", take});
    EXPECT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("ch 1 note on C4 (60) velocity 64"), std::string::npos) << dump.out;
}

}  // namespace
