// kwplay_extern end to end: the plug-in loaded as a host loads it, playing
// songs through a recording script of the test's own and through TiMidity++.

#include <gtest/gtest.h>
#include <signal.h>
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
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "file_song.h"
#include "kwos/clock.h"
#include "kwos_sim.h"
#include "player_module.h"
#include "support/module_symbols.h"

namespace fs = std::filesystem;
using kw::test::PlayerModule;
using kw::test::RawTrack;
using kw::test::ReadySong;

namespace {

// Division 500 at 500,000 us per quarter: one tick is one millisecond.
std::vector<uint8_t> testSong() {
    // The three data bytes 07 A1 20 are 0x07A120 = 500,000, the microseconds per quarter.
    const RawTrack conductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    // A start at 600 falls inside the first note (100 to 700) and after the program and volume
    // settings at 0, so those have to be chased. The last event is at 1500, so a start beyond that
    // has nothing left to play.
    const RawTrack melody = {
        {0, {0xC0, 5}},         {0, {0xB0, 7, 100}},   {100, {0x90, 60, 100}}, {700, {0x80, 60, 0}},
        {800, {0x90, 62, 100}}, {900, {0xB0, 10, 32}}, {1500, {0x80, 62, 0}},
    };
    // The drum note begins at 600 exactly, the start position several tests use, and so checks
    // that an event on the boundary is kept.
    const RawTrack drums = {{600, {0x99, 36, 100}}, {650, {0x89, 36, 0}}};
    return kw::test::smfImage(1, 500, {conductor, melody, drums});
}

// The pointers lead into the strings of args, which must outlive the list and stay unchanged while
// it is in use. An empty args gives just the closing null.
std::vector<char *> argList(std::vector<std::string> &args) {
    std::vector<char *> out;
    for (auto &a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// An upper bound only: on an emulated machine starting a script takes
// seconds.
constexpr int kPatienceMs = 30000;

// Asks first and sleeps afterwards, so a condition that already holds costs no time. The condition
// runs again about every 5 ms, and callers use that to make player calls that reap. It measures
// real time, whatever the virtual clock says.
bool within(int ms, const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// A zombie still has its directory under /proc, so this stays true until the process has been
// reaped.
bool processExists(int pid) { return fs::exists("/proc/" + std::to_string(pid)); }

// Returns what the command printed to its standard output, without trailing newlines and blanks.
// The exit status is not looked at; a command that cannot be run gives an empty string.
std::string commandOutput(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class ExternTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kwextXXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        // An unset TMP and an empty one both leave oldTmp_ empty, and TearDown then unsets the
        // variable.
        if (const char *old = std::getenv("TMP")) oldTmp_ = old;
        setenv("TMP", dir_.c_str(), 1);
        setenv("KW_EXTERN_OUT", dir_.c_str(), 1);
        // Tests that set this leave it set, and the next one would inherit a player that ends too
        // early.
        unsetenv("KW_EXTERN_SLEEP");
        // The stand-in player: records its arguments, a copy of the file named
        // last and where its standard output leads, then plays for as long
        // as KW_EXTERN_SLEEP says.
        script_ = dir_ + "/player.sh";
        // The process id is written last, and under another name first, so that the file "pid"
        // appears complete and only after all other records. The loop leaves the last argument in
        // "last". Since sleep replaces the shell through exec, the recorded id stays that of the
        // playing process.
        std::ofstream(script_) << "#!/bin/sh\n"
                                  "out=\"$KW_EXTERN_OUT\"\n"
                                  "printf '%s\\0' \"$@\" > \"$out/args\"\n"
                                  "for last in \"$@\"; do :; done\n"
                                  "cp \"$last\" \"$out/copy.mid\"\n"
                                  "o=$(readlink /proc/$$/fd/1); echo \"$o\" > \"$out/stdout\"\n"
                                  "echo $$ > \"$out/pid.tmp\"; mv \"$out/pid.tmp\" \"$out/pid\"\n"
                                  "exec sleep \"${KW_EXTERN_SLEEP:-30}\"\n";
        fs::permissions(script_, fs::perms::owner_all);
        char leaf[32];
        // The expected name carries the process id in hexadecimal: 4660 would give /KWPL1234.MID.
        // The plug-in runs inside the test process, so getpid() here is the id it sees too.
        std::snprintf(leaf, sizeof leaf, "/KWPL%lx.MID", static_cast<unsigned long>(getpid()));
        tempName_ = dir_ + leaf;
    }
    void TearDown() override {
        // The module goes first, while its directory and TMP are still as it knew them.
        player_.reset();
        if (oldTmp_.empty())
            unsetenv("TMP");
        else
            setenv("TMP", oldTmp_.c_str(), 1);
        fs::remove_all(dir_);
    }

    // A second call replaces the module; the new one is made before the old one is destroyed.
    // EXPECT is used because a googletest ASSERT cannot stand in a function that returns a value.
    PlayerModule &load() {
        player_ = std::make_unique<PlayerModule>("extern");
        EXPECT_TRUE(player_->ok()) << player_->error;
        return *player_;
    }

    // The argument strings and the list are gone when this returns, so a later start depends on
    // what the plug-in has kept for itself.
    int32_t init(std::vector<std::string> args, std::string *info = nullptr) {
        auto argv = argList(args);
        char text[512];
        const int32_t rc = player_->init(argv.data(), nullptr, text, sizeof text);
        if (info) *info = text;
        return rc;
    }

    // The process id of the started script, once it has recorded everything.
    int startedPid() {
        // Returns 0 when the script has not reported in time; callers check for an id above 0.
        if (!within(kPatienceMs, [&] { return fs::exists(dir_ + "/pid"); })) return 0;
        std::ifstream in(dir_ + "/pid");
        int pid = 0;
        in >> pid;
        return pid;
    }
    // Needed before a second start in the same test: startedPid() would otherwise find the old
    // file at once and return the id of the earlier run.
    void forgetRun() {
        fs::remove(dir_ + "/pid");
        fs::remove(dir_ + "/args");
    }

    std::vector<std::string> recordedArgs() {
        std::ifstream in(dir_ + "/args", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<std::string> out;
        std::size_t at = 0;
        // Each argument ends with a zero byte, so blanks and newlines within one survive and an
        // empty argument comes back as an empty string. Anything after the last zero byte is
        // dropped.
        for (std::size_t nul; (nul = all.find('\0', at)) != std::string::npos; at = nul + 1)
            out.push_back(all.substr(at, nul - at));
        return out;
    }
    std::string recorded(const std::string &leaf) {
        std::ifstream in(dir_ + "/" + leaf);
        std::string s;
        std::getline(in, s);
        return s;
    }

    std::string dir_, script_, tempName_, oldTmp_;
    std::unique_ptr<PlayerModule> player_;
};

TEST_F(ExternTest, ModuleExportsTheSevenNamesAndItsDescription) {
    const std::string path = PlayerModule::pathOf("extern");
    const std::set<std::string> seven = {"PlayCleanup", "PlayEvent", "PlayInit", "PlayIsPlaying",
                                         "PlayPos",     "PlayStart", "PlayStop"};
    // The sets have to be equal, so an additional exported name fails the test as much as a
    // missing one.
    EXPECT_EQ(kw::test::exportedNames(path), seven);
    EXPECT_NE(commandOutput("readelf -p .kwdesc '" + path + "'")
                  .find("KW MIDI Player for External player v.0.02"),
              std::string::npos);
    EXPECT_NE(commandOutput("readelf -d '" + path + "'").find("libkwmidi.so"), std::string::npos);
}

TEST_F(ExternTest, SyntaxErrors) {
    load();
    // Each of these lists ends before a program is named. In {"-a", "5", "-h"} the 5 belongs to -a
    // and -h is an option, which leaves nothing to run.
    const std::vector<std::vector<std::string>> bad = {{},     {"-h"},       {"-H", "-D"},
                                                       {"-a"}, {"-d", "-A"}, {"-a", "5", "-h"}};
    char text[64];
    EXPECT_EQ(player_->init(nullptr, nullptr, text, sizeof text), 1);
    EXPECT_STREQ(text, "Parameter syntax error");
    for (auto args : bad) {
        std::string info;
        EXPECT_EQ(init(args, &info), 1) << args.size();
        EXPECT_EQ(info, "Parameter syntax error");
    }
    std::vector<std::string> none;
    auto argv = argList(none);  // the empty list
    // Ten bytes hold the nine letters of "Parameter" and the closing zero; a size of 1 leaves room
    // for the zero alone. The return code stays 1 however much of the text fits.
    EXPECT_EQ(player_->init(argv.data(), nullptr, text, 10), 1);
    EXPECT_STREQ(text, "Parameter");
    EXPECT_EQ(player_->init(argv.data(), nullptr, text, 1), 1);
    EXPECT_STREQ(text, "");
}

TEST_F(ExternTest, InformationText) {
    load();
    std::string info;
    // Options are taken only up to the first word that is none. -H and -A 500 are the plug-in's
    // and do not show in the text, while the -h after "prog" belongs to the program.
    EXPECT_EQ(init({"-H", "-A", "500", "prog", "-h", "/Q"}, &info), 0);
    EXPECT_EQ(info, "\n      prog -h /Q\n");
    std::vector<std::string> args = {"prog", "/Q"};
    auto argv = argList(args);
    // Newline, six blanks and "prog" make 11 characters, and the closing zero is the twelfth. The
    // text is cut there without turning success into an error.
    char text[12];
    EXPECT_EQ(player_->init(argv.data(), nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "\n      prog");
}

TEST_F(ExternTest, PlaysTheFileThroughTheProgram) {
    load();
    std::string info;
    // A shell would split "a b" and run the touch command. The checks below want both to arrive as
    // single, unchanged arguments.
    ASSERT_EQ(init({"-a", "0", script_, "-d", "a b", "$(touch pwned)"}, &info), 0);
    EXPECT_EQ(info, "\n      " + script_ + " -d a b $(touch pwned)\n");

    ReadySong song(testSong(), 600);
    EXPECT_EQ(player_->isPlaying(), 0);
    ASSERT_EQ(player_->start(&song.song, 600), 0);
    const int pid = startedPid();
    ASSERT_GT(pid, 0);
    // The program gets its own arguments in order, with the temporary file added as the last one.
    EXPECT_EQ(recordedArgs(), (std::vector<std::string>{"-d", "a b", "$(touch pwned)", tempName_}));
    EXPECT_FALSE(fs::exists(dir_ + "/pwned"));
    EXPECT_EQ(recorded("stdout"), "/dev/null");  // minimized: detached from our output

    // The script's copy is read, not the temporary file itself, so this is what the program really
    // had when it started.
    const auto copy = kw::test::readFileBytes(dir_ + "/copy.mid");
    const auto file = kw::test::readImage(copy.data(), static_cast<uint32_t>(copy.size()));
    EXPECT_EQ(file.format, 1);
    EXPECT_EQ(file.tracks, 3);
    // The song came with division 500. The 480 shows that the plug-in writes a file of its own and
    // does not hand on the original image, so the events are compared by their time.
    EXPECT_EQ(file.division, 480);
    EXPECT_EQ(file.events, kw::test::expectedEvents(song.song, 600, 0));
    // The note on at 800 ms is 200 ms into the file; the chased program at 0.
    EXPECT_NE(std::find(file.events.begin(), file.events.end(),
                        kw::test::FileEvent{1, 200, 0x90, 0, {62, 100}}),
              file.events.end());
    EXPECT_NE(
        std::find(file.events.begin(), file.events.end(), kw::test::FileEvent{1, 0, 0xC0, 0, {5}}),
        file.events.end());

    EXPECT_EQ(player_->isPlaying(), 1);
    EXPECT_EQ(player_->event(), nullptr);
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_EQ(player_->stop(), 0);  // nothing runs any more
    // Reaped by the next calls: no zombie stays behind.
    EXPECT_TRUE(within(kPatienceMs, [&] {
        player_->pos();
        return !processExists(pid);
    }));
    EXPECT_TRUE(fs::exists(tempName_));  // stopping does not delete the file
    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_FALSE(fs::exists(tempName_));
}

TEST_F(ExternTest, ProgramEndingByItself) {
    load();
    // Has to be set before the start, since the script reads it from the environment it was
    // started with.
    setenv("KW_EXTERN_SLEEP", "0.3", 1);
    ASSERT_EQ(init({script_}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    const int pid = startedPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{tempName_});
    // The 0.3 s of sleep have to outlast the step from the script's report to this check.
    EXPECT_EQ(player_->isPlaying(), 1);
    EXPECT_TRUE(within(kPatienceMs, [&] { return player_->isPlaying() == 0; }));
    // Checked once, without waiting: the isPlaying call that returned 0 must already have reaped
    // the program.
    EXPECT_FALSE(processExists(pid));
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->cleanup(), 0);
}

// The state letter of a process (R, S, Z ...), or 0 when it is gone.
char processState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(in, all);
    // The program name stands in parentheses and may itself contain blanks or a closing one, so
    // the search runs from the end. In "12 (sleep) S 1" the letter is two characters after the
    // parenthesis.
    const auto close = all.rfind(')');
    return close == std::string::npos || close + 2 >= all.size() ? 0 : all[close + 2];
}

TEST_F(ExternTest, CleanupReapsAProgramThatEndedUnasked) {
    load();
    setenv("KW_EXTERN_SLEEP", "0", 1);
    ASSERT_EQ(init({script_}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    const int pid = startedPid();
    ASSERT_GT(pid, 0);
    // The host never asks whether it still plays.
    ASSERT_TRUE(within(kPatienceMs, [&] { return processState(pid) == 'Z'; }));
    // No isPlaying, pos or stop came in between, so cleanup alone has to collect the zombie, and
    // must have done so when it returns.
    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_EQ(processState(pid), 0) << "left behind as a zombie";
}

TEST_F(ExternTest, StopEndsWhatAWrapperScriptStarted) {
    // A wrapper that runs the real player as its child, without exec.
    const std::string wrapper = dir_ + "/wrapper.sh";
    // The shell starts the player as a child and waits for it, because another command follows.
    // The plug-in therefore knows the wrapper's id, while the file "pid" holds that of the player
    // below it.
    std::ofstream(wrapper) << "#!/bin/sh\n"
                              "\"" +
                                  script_ +
                                  "\" \"$@\"\n"
                                  "echo after > \"$KW_EXTERN_OUT/after\"\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    load();
    ASSERT_EQ(init({wrapper}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    const int player = startedPid();  // the wrapper's child
    ASSERT_GT(player, 0);
    EXPECT_EQ(player_->isPlaying(), 1);
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    // The player is not a child of this process. Once the wrapper is gone another process reaps
    // it, at a time the test cannot control, hence the wait.
    EXPECT_TRUE(within(kPatienceMs, [&] { return processState(player) == 0; }))
        << "the wrapper's player plays on after the stop";
    // Reached with a live process only when the check above failed; it keeps the 30 s sleep from
    // outlasting the test.
    if (processExists(player)) kill(player, SIGKILL);
    EXPECT_EQ(player_->cleanup(), 0);
}

TEST_F(ExternTest, AProgramTheHostReapedIsNotStoppedAgain) {
    load();
    setenv("KW_EXTERN_SLEEP", "0", 1);
    ASSERT_EQ(init({script_}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    const int pid = startedPid();
    ASSERT_GT(pid, 0);
    int status = 0;
    // After this the system may give the id to another process, so the plug-in must neither signal
    // it nor report an error for the lost child.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);  // the host reaps it behind the player's back
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_EQ(player_->cleanup(), 0);
}

TEST_F(ExternTest, CleanupDeletesTheFileAfterTheHostChangedDirectory) {
    // The working directory belongs to the whole test process. It is put back before TearDown
    // removes the directory the test moved into.
    const fs::path home = fs::current_path();
    fs::create_directory(dir_ + "/rel");
    fs::current_path(dir_);
    setenv("TMP", "rel", 1);  // a relative directory
    load();
    ASSERT_EQ(init({script_}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    ASSERT_GT(startedPid(), 0);
    // An absolute path is expected although TMP is relative: the plug-in has to settle the full
    // name while the directory is still the one it started in.
    const std::string file = dir_ + "/rel/" + fs::path(tempName_).filename().string();
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{file});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(player_->stop(), 0);
    // From here "rel/..." would lead nowhere, so cleanup finds the file only by its full name.
    fs::current_path("/");
    EXPECT_EQ(player_->cleanup(), 0);
    fs::current_path(home);
    EXPECT_FALSE(fs::exists(file)) << "the file stays behind";
}

TEST_F(ExternTest, StartWhilePlayingEndsTheFirstProgram) {
    load();
    ASSERT_EQ(init({script_}), 0);
    ReadySong song(testSong(), 0);
    ASSERT_EQ(player_->start(&song.song, 0), 0);
    const int first = startedPid();
    ASSERT_GT(first, 0);
    // Without this the next startedPid() would return the first program's id again.
    forgetRun();
    ReadySong later(testSong(), 800);
    ASSERT_EQ(player_->start(&later.song, 800), 0);
    const int second = startedPid();
    ASSERT_GT(second, 0);
    EXPECT_NE(first, second);
    // The second run uses the same file name, as it depends only on TMP and the process id.
    EXPECT_EQ(recordedArgs(), std::vector<std::string>{tempName_});
    // The first program ended through a signal but stays a zombie until a player call reaps it, so
    // the condition itself keeps calling isPlaying.
    EXPECT_TRUE(within(kPatienceMs, [&] {
        player_->isPlaying();
        return !processExists(first);
    }));
    EXPECT_EQ(player_->isPlaying(), 1);
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->cleanup(), 0);  // reaps the stopped program before it returns
    EXPECT_FALSE(processExists(second));
}

TEST_F(ExternTest, ForegroundAndInvisibleStarts) {
    // Where the test's own standard output leads. A program started in the foreground inherits it,
    // and the others get /dev/null.
    const std::string ours = fs::read_symlink("/proc/self/fd/1").string();
    struct Case {
        std::vector<std::string> before, after;
        std::string out;
        std::vector<std::string> args;
    } cases[] = {
        {{"-h"}, {"-d"}, "/dev/null", {"-d"}},  // "-d" after the program is the program's
        {{"-h", "-d"}, {}, ours, {}},           // foreground wins over invisible
        {{"-D"}, {}, ours, {}},
    };
    for (const Case &c : cases) {
        // A fresh module for each case, so that no option of the case before carries over.
        load();
        std::vector<std::string> args = c.before;
        args.push_back(script_);
        args.insert(args.end(), c.after.begin(), c.after.end());
        ASSERT_EQ(init(args), 0);
        ReadySong song(testSong(), 0);
        // All cases share one directory, and the records of the case before would be taken for
        // this one's.
        forgetRun();
        ASSERT_EQ(player_->start(&song.song, 0), 0);
        ASSERT_GT(startedPid(), 0);
        EXPECT_EQ(recorded("stdout"), c.out);
        auto want = c.args;
        want.push_back(tempName_);
        EXPECT_EQ(recordedArgs(), want);
        EXPECT_EQ(player_->stop(), 0);
        EXPECT_EQ(player_->cleanup(), 0);
    }
}

TEST_F(ExternTest, NothingToPlayStartsNothing) {
    load();
    ASSERT_EQ(init({script_}), 0);
    // The last event is at 1500 ms, so nothing is left from 5000 on. That counts as success: start
    // returns 0 but writes no file and runs no program.
    ReadySong song(testSong(), 5000);
    EXPECT_EQ(player_->start(&song.song, 5000), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_FALSE(fs::exists(tempName_));
    // A zeroed song has no tracks at all, and is treated like one that is already over.
    MIDISong empty{};
    EXPECT_EQ(player_->start(&empty, 0), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_FALSE(fs::exists(dir_ + "/pid"));
}

TEST_F(ExternTest, StartFailures) {
    load();
    // init accepts a program that does not exist; the error appears only at the start, as the
    // ENOENT of the failed launch.
    ASSERT_EQ(init({"kw-no-such-player"}), 0);
    ReadySong song(testSong(), 0);
    EXPECT_EQ(player_->start(&song.song, 0), ENOENT);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_TRUE(fs::exists(tempName_));  // written, kept for cleanup
    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_FALSE(fs::exists(tempName_));

    // A temporary file name over 259 characters refuses the start.
    const std::string longDir = dir_ + "/" + std::string(250, 'x');
    // The length is over the limit wherever the temporary directory is: "/kwext" and six
    // characters make 12, the slash and 250 letters 251, so at least 263 before the file name is
    // added.
    setenv("TMP", longDir.c_str(), 1);
    load();
    // The script itself would run, so the refusal below cannot come from the program.
    ASSERT_EQ(init({script_}), 0);
    EXPECT_NE(player_->start(&song.song, 0), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_FALSE(fs::exists(dir_ + "/pid"));
    EXPECT_EQ(player_->cleanup(), 0);
}

TEST_F(ExternTest, PositionRunsOnTheCentisecondClockAfterTheDelay) {
    // The virtual clock has to be in place before the start, which sets the moment the position is
    // counted from.
    kwos_sim_clock_install(1000);
    load();
    ASSERT_EQ(init({"-a", "500", script_}), 0);
    ReadySong song(testSong(), 600);
    ASSERT_EQ(player_->start(&song.song, 600), 0);
    struct Step {
        uint32_t advance;
        // The position is 600 plus the time since the start less the 500 ms delay, in whole steps
        // of 10. After 300 and 500 ms it still is 600, after 510 it is 610, after 515 still 610,
        // after 520 it is 620 and after 900 it is 1000.
        int32_t pos;
    } steps[] = {{0, 600}, {300, 600}, {200, 600}, {10, 610}, {5, 610}, {5, 620}, {380, 1000}};
    for (const Step &s : steps) {
        kwos_sim_clock_advance(s.advance);
        EXPECT_EQ(player_->pos(), s.pos) << s.advance;
    }
    EXPECT_EQ(player_->stop(), 0);
    EXPECT_EQ(player_->cleanup(), 0);
    kwos_sim_clock_uninstall();
}

// A real MIDI file player renders the temporary file to a WAV file; its
// length is the song's length after the start position, plus the tail the
// renderer adds, measured by rendering the whole song directly.
TEST_F(ExternTest, TimidityRendersTheSongFromTheStartPosition) {
    if (commandOutput("command -v timidity").empty() || commandOutput("command -v sox").empty())
        GTEST_SKIP() << "timidity or sox is not installed (scripts/setup.sh installs both)";
    const RawTrack conductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    // A note begins at 1500, the start position used below, and the last one ends at 4000. The
    // rendered part so has sound at its start and 2.5 s of music.
    const RawTrack piano = {{0, {0xC0, 0}},          {0, {0x90, 60, 100}},    {1000, {0x80, 60, 0}},
                            {1500, {0x90, 64, 100}}, {3000, {0x90, 67, 100}}, {3500, {0x80, 64, 0}},
                            {4000, {0x80, 67, 0}}};
    const auto image = kw::test::smfImage(1, 500, {conductor, piano});
    const std::string whole = dir_ + "/whole.mid";
    std::ofstream(whole, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()),
               static_cast<std::streamsize>(image.size()));
    const auto seconds = [](const std::string &wav) {
        // atof gives 0 for empty output, so a missing or unreadable WAV file fails the length
        // checks below.
        return std::atof(commandOutput("sox --i -D '" + wav + "' 2>/dev/null").c_str());
    };
    commandOutput("timidity --preserve-silence -Ow -o '" + dir_ + "/whole.wav' '" + whole +
                  "' >/dev/null 2>&1");
    const double reference = seconds(dir_ + "/whole.wav");
    // The last note is held until 4000 ms, so a shorter result means that the notes were not
    // rendered.
    ASSERT_GT(reference, 4.0) << "timidity rendered no sound: is a sound font installed?";

    const uint32_t start = 1500;
    load();
    const std::string wav = dir_ + "/out.wav";
    // The words from "timidity" on are the program's. The temporary file follows them as its
    // input, and "-o" sends the sound to out.wav.
    ASSERT_EQ(init({"-h", "timidity", "--preserve-silence", "-Ow", "-o", wav}), 0);
    ReadySong song(image, start);
    ASSERT_EQ(player_->start(&song.song, start), 0);
    // Rendering ends by itself, and only then is the WAV file complete, so its length is read
    // after the program is seen to have ended.
    EXPECT_TRUE(within(60000, [&] { return player_->isPlaying() == 0; }));
    const double rendered = seconds(wav);
    std::printf("timidity: whole song %.3f s, from %u ms %.3f s\n", reference, start, rendered);
    // The renderer's tail is in both lengths and cancels out: a whole song of 5.0 s, for instance,
    // would call for 3.5 s here, give or take 0.5.
    EXPECT_NEAR(rendered, reference - start / 1000.0, 0.5)
        << "rendered " << rendered << " s, whole song " << reference << " s";
    EXPECT_GE(rendered, (4000 - start) / 1000.0);
    EXPECT_EQ(player_->cleanup(), 0);
}

}  // namespace
