// The session service with real child processes: argument vectors, sessions,
// standard input and output, alive checks that reap, ending a program with
// its process group, and ids that the host has reaped and that were reused.

#include "kwos/session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kwos_sim.h"

namespace fs = std::filesystem;

namespace {

// An upper bound only: on an emulated machine starting a script takes
// seconds.
constexpr int kPatienceMs = 30000;

class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kwsessXXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        // Records its arguments, its process and session ids and where its
        // standard input and output lead, then sleeps as long as its first
        // argument says (exec: the sleeping process is the one started).
        script_ = dir_ + "/record.sh";
        std::ofstream(script_)
            << "#!/bin/sh\n"
               "out=\"$KW_SESSION_OUT\"\n"
               "printf '%s\\0' \"$@\" > \"$out/args\"\n"
               "echo $$ > \"$out/pid\"\n"
               "cut -d' ' -f6 /proc/$$/stat > \"$out/sid\"\n"
               "i=$(readlink /proc/$$/fd/0); o=$(readlink /proc/$$/fd/1)\n"
               "echo \"$i\" > \"$out/stdin\"; echo \"$o\" > \"$out/stdout\"\n"
               "if [ -n \"$KW_SESSION_CHILD\" ]; then sleep 30 & echo $! > \"$out/child\"; fi\n"
               "touch \"$out/ready\"\n"
               "exec sleep \"$1\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        setenv("KW_SESSION_OUT", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("KW_SESSION_CHILD");
        fs::remove_all(dir_);
    }

    int32_t start(std::vector<std::string> args, int32_t mode, int32_t *pid) {
        std::vector<char *> argv;
        argv.push_back(script_.data());
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        return kwos_session_start(argv.data(), mode, pid);
    }

    std::string text(const std::string &leaf) {
        std::ifstream in(dir_ + "/" + leaf);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }

    static bool within(int ms, const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
    bool ready() {
        return within(kPatienceMs, [&] { return fs::exists(dir_ + "/ready"); });
    }
    static bool exists(int32_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }
    // The state letter of a process (R, S, Z ...), or 0 when it is gone.
    static char state(int32_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string all;
        std::getline(in, all);
        const auto close = all.rfind(')');
        return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
    }

    std::string dir_;
    std::string script_;
};

TEST_F(SessionTest, ArgumentsReachTheProgramAsGivenInASessionOfItsOwn) {
    int32_t pid = 0;
    ASSERT_EQ(
        start({"0", "a b", "$(touch pwned)", "*", "; echo x", ""}, KWOS_SESSION_INVISIBLE, &pid),
        0);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(ready());
    EXPECT_EQ(text("args"), std::string("0\0a b\0$(touch pwned)\0*\0; echo x\0\0", 33));
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_EQ(text("pid"), std::to_string(pid));
    EXPECT_EQ(text("sid"), std::to_string(pid));
    EXPECT_NE(getsid(0), pid);

    // It ends by itself; the alive check sees that and reaps it.
    EXPECT_TRUE(within(kPatienceMs, [&] { return kwos_session_alive(pid) == 0; }));
    EXPECT_FALSE(exists(pid));
    EXPECT_EQ(kwos_session_alive(pid), 0);
}

TEST_F(SessionTest, StandardInputAndOutput) {
    const std::string ours = fs::read_symlink("/proc/self/fd/1").string();
    struct Case {
        int32_t mode;
        std::string in, out;
    } cases[] = {
        {KWOS_SESSION_INVISIBLE, "/dev/null", "/dev/null"},
        {KWOS_SESSION_MINIMIZED, "/dev/null", "/dev/null"},
        {KWOS_SESSION_FOREGROUND, fs::read_symlink("/proc/self/fd/0").string(), ours},
    };
    for (const Case &c : cases) {
        fs::remove(dir_ + "/ready");
        int32_t pid = 0;
        ASSERT_EQ(start({"0"}, c.mode, &pid), 0);
        ASSERT_TRUE(ready());
        EXPECT_EQ(text("stdin"), c.in) << c.mode;
        EXPECT_EQ(text("stdout"), c.out) << c.mode;
        EXPECT_TRUE(within(kPatienceMs, [&] { return kwos_session_alive(pid) == 0; }));
    }
}

TEST_F(SessionTest, EndSendsSigtermToTheProgramsWholeGroup) {
    // Both ways of reaching the group: through the pidfd where the kernel
    // offers that, else by the group id while the program is not reaped.
    for (int32_t fallback : {0, 1}) {
        SCOPED_TRACE(fallback);
        kwos_sim_session_group_fallback(fallback);
        fs::remove(dir_ + "/ready");
        setenv("KW_SESSION_CHILD", "1", 1);
        // The host ignoring SIGTERM must not keep the program from ending.
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGTERM, &ignore, &old);

        int32_t pid = 0;
        ASSERT_EQ(start({"30"}, KWOS_SESSION_MINIMIZED, &pid), 0);
        ASSERT_TRUE(ready());
        const int child = std::stoi(text("child"));
        EXPECT_EQ(kwos_session_alive(pid), 1);

        EXPECT_EQ(kwos_session_end(pid), 0);
        EXPECT_EQ(kwos_session_alive(pid), 0);  // ended: no longer known as running
        EXPECT_EQ(kwos_session_reap(kPatienceMs), 0);
        EXPECT_FALSE(exists(pid));  // gone and reaped: no zombie left
        // What the program started in its group ends with it (a wrapper
        // script's player, say).
        EXPECT_TRUE(within(kPatienceMs, [&] { return !exists(child); }));
        kill(child, SIGKILL);
        sigaction(SIGTERM, &old, nullptr);

        EXPECT_EQ(kwos_session_end(pid), ESRCH);  // never signals an id it no longer owns
    }
    kwos_sim_session_group_fallback(0);
}

// A process that is not a child of ours, running under the id `pid` once
// that id is free: what a reused id would reach.  0 when the id could not be
// had (someone else took it first every time).
int otherProcessWithId(int32_t pid) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return 0;
    const pid_t middle = fork();
    if (middle == 0) {
        close(pipeFds[0]);
        int got = 0;
        for (int attempt = 0; attempt < 200 && got == 0; ++attempt) {
            FILE *f = std::fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (!f) break;
            std::fprintf(f, "%d", pid - 1);
            std::fclose(f);
            const pid_t g = fork();
            if (g == 0) {
                for (;;) pause();
            }
            if (g == pid) {
                got = g;
            } else if (g > 0) {
                kill(g, SIGKILL);
                waitpid(g, nullptr, 0);
            }
        }
        (void)!write(pipeFds[1], &got, sizeof got);
        _exit(0);
    }
    close(pipeFds[1]);
    int got = 0;
    if (read(pipeFds[0], &got, sizeof got) != sizeof got) got = 0;
    close(pipeFds[0]);
    waitpid(middle, nullptr, 0);  // the process left behind is nobody's child of ours
    return got;
}

TEST_F(SessionTest, AProgramReapedByTheHostIsNeverReachedThroughItsReusedId) {
    if (access("/proc/sys/kernel/ns_last_pid", W_OK) != 0)
        GTEST_SKIP() << "choosing the next process id needs root";
    // The host reaps behind the service's back: by ignoring SIGCHLD, or by
    // waiting for any child.
    for (bool ignoreChld : {true, false}) {
        SCOPED_TRACE(ignoreChld);
        struct sigaction ignore {
        }, old{};
        ignore.sa_handler = SIG_IGN;
        if (ignoreChld) sigaction(SIGCHLD, &ignore, &old);
        int32_t pid = 0;
        ASSERT_EQ(start({"0"}, KWOS_SESSION_INVISIBLE, &pid), 0);
        if (!ignoreChld) {
            int status = 0;
            ASSERT_EQ(waitpid(-1, &status, 0), pid);
        }
        ASSERT_TRUE(within(kPatienceMs, [&] { return !exists(pid); }));
        if (ignoreChld) sigaction(SIGCHLD, &old, nullptr);

        // The process left behind comes back to this one as its reaper, so
        // that it can be reaped at the end.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const int other = otherProcessWithId(pid);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        if (other == 0) GTEST_SKIP() << "the id was taken by someone else";
        // The service is asked to end it before anyone has asked whether
        // it still runs: the process now under that id is not reached.
        kwos_session_end(pid);
        EXPECT_EQ(kwos_session_alive(pid), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(state(other), 'S') << "an unrelated process was signalled";
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    }
}

TEST_F(SessionTest, ReapTakesEveryProgramThatHasEnded) {
    int32_t ended = 0, running = 0;
    // The program that ends comes last: a start reaps what has ended before
    // it, which would take it before the zombie could be seen.
    ASSERT_EQ(start({"30"}, KWOS_SESSION_INVISIBLE, &running), 0);
    ASSERT_TRUE(ready());
    fs::remove(dir_ + "/ready");
    ASSERT_EQ(start({"0"}, KWOS_SESSION_INVISIBLE, &ended), 0);
    ASSERT_TRUE(ready());
    // Nobody asked whether it still runs: it waits as a zombie.
    ASSERT_TRUE(within(kPatienceMs, [&] { return state(ended) == 'Z'; }));
    kwos_session_reap(0);
    EXPECT_FALSE(exists(ended));
    EXPECT_NE(state(running), 'Z');  // still running: left alone
    EXPECT_NE(state(running), 0);
    EXPECT_EQ(kwos_session_alive(running), 1);
    EXPECT_EQ(kwos_session_end(running), 0);
    EXPECT_EQ(kwos_session_reap(kPatienceMs), 0);
}

TEST_F(SessionTest, BadStarts) {
    int32_t pid = 77;
    char missing[] = "kw-no-such-program-here";
    char *argv[] = {missing, nullptr};
    EXPECT_EQ(kwos_session_start(argv, KWOS_SESSION_INVISIBLE, &pid), ENOENT);
    EXPECT_EQ(pid, 0);
    EXPECT_EQ(kwos_session_start(nullptr, KWOS_SESSION_INVISIBLE, &pid), EINVAL);
    char *empty[] = {nullptr};
    EXPECT_EQ(kwos_session_start(empty, KWOS_SESSION_INVISIBLE, &pid), EINVAL);
    EXPECT_EQ(kwos_session_start(argv, 9, &pid), EINVAL);

    // Ids that were never started here are neither waited for nor signalled.
    for (int32_t id : {0, -1, 1, static_cast<int32_t>(getpid())}) {
        EXPECT_EQ(kwos_session_alive(id), 0) << id;
        EXPECT_EQ(kwos_session_end(id), ESRCH) << id;
    }
}

}  // namespace
