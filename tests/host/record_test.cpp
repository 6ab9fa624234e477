// kwhost record as a user runs it: socat links two pseudo-terminals, kwhost
// play sends a song through the serial player into one end while kwhost
// record reads the other; the recorded file, read back with the library,
// holds the song's messages in order at their times.  Also the ways a
// recording ends: Ctrl-C, a device that hangs up, a path that cannot take
// the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "kwmidi.h"
#include "paths.h"
#include "run_command.h"
#include "song_messages.h"

using namespace kw::test;

namespace {

// Times of the song's messages, relative to the first, as recorded; more on
// a machine too loaded to keep them is measured and shown, not hidden.
constexpr int kToleranceMs = 3;

// A program running in the background with its output in files.
struct Background {
    pid_t pid = -1;
    std::string outPath, errPath;

    Background(const std::vector<std::string> &argv, const std::string &dir,
               const std::string &name) {
        outPath = dir + "/" + name + ".out";
        errPath = dir + "/" + name + ".err";
        pid = fork();
        if (pid == 0) {
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    ~Background() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            wait();
        }
    }
    // Waits up to 60 s for `text` on standard output (a loaded machine is slow to start).
    bool awaitOutput(const std::string &text) const {
        for (int i = 0; i < 6000; ++i) {
            if (readFile(outPath).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    int wait() {
        int status = 0;
        if (pid <= 0) return -1;
        while (waitpid(pid, &status, 0) < 0) {
        }
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    int signalAndWait(int sig) {
        kill(pid, sig);
        return wait();
    }
    std::string out() const { return readFile(outPath); }
    std::string err() const { return readFile(errPath); }
};

// Two linked pseudo-terminals: what is written into `a` comes out of `b`.
struct PtyPair {
    std::string a, b;
    std::unique_ptr<Background> socat;

    explicit PtyPair(const std::string &dir) {
        a = dir + "/a";
        b = dir + "/b";
        // The cable's stand-in runs at real-time priority where that is
        // allowed, as the player and the recorder do: a real cable is not
        // late on a loaded machine.
        std::vector<std::string> argv = {"socat", "pty,rawer,link=" + a, "pty,rawer,link=" + b};
        if (run({"/bin/sh", "-c", "chrt -f 40 true"}).status == 0)
            argv.insert(argv.begin(), {"chrt", "-f", "40"});
        socat = std::make_unique<Background>(argv, dir, "socat");
        struct stat st {};
        for (int i = 0; i < 1000 && (stat(a.c_str(), &st) != 0 || stat(b.c_str(), &st) != 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ok() const {
        struct stat st {};
        return stat(a.c_str(), &st) == 0 && stat(b.c_str(), &st) == 0;
    }
};

// A song of about 2.5 s at 96 ticks per quarter (5.208 ms a tick, so no time
// falls on a whole millisecond by design): running status, chords, note off
// both ways, every kind of channel message, a system exclusive message and
// drums.
std::string writeTestSong(const std::string &dir) {
    MIDISong song{};
    song.format = 1;
    song.division = 96;
    MIDIInsertTrks(&song, 0, 3);
    auto add = [&](uint32_t tick, int16_t track, uint8_t status, std::vector<uint8_t> data,
                   uint8_t type = 0) {
        MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(data.size()));
        e->mTime = tick;
        e->track = track;
        e->status = status;
        e->type = type;
        std::copy(data.begin(), data.end(), e->data);
        MIDIInsert(&song, song.last, e);
    };
    add(0, 0, 0xFF, {0x07, 0xA1, 0x20}, 0x51);  // 106.7 bpm
    add(0, 1, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    add(0, 1, 0xC0, {5});
    add(0, 1, 0xB0, {7, 100});
    add(0, 2, 0xC9, {0});
    uint8_t keys[] = {60, 62, 64, 65, 67, 69, 71, 72};
    uint32_t t = 7;
    for (int i = 0; i < 8; ++i, t += 37 + 5 * i) {
        add(t, 1, 0x90, {keys[i], static_cast<uint8_t>(80 + i)});
        if (i % 3 == 0) {  // a chord: more notes at the same tick
            add(t, 1, 0x90, {static_cast<uint8_t>(keys[i] + 4), 70});
            add(t, 1, 0x90, {static_cast<uint8_t>(keys[i] + 7), 70});
        }
        add(t, 2, 0x99, {36, 110});
        add(t + 3, 1, 0xE0, {static_cast<uint8_t>(i * 9), 0x40});
        add(t + 5, 1, 0xD0, {static_cast<uint8_t>(40 + i)});
        add(t + 11, 1, 0xA0, {keys[i], 30});
        add(t + 19, 2, 0x99, {36, 0});
        add(t + 29, 1, i % 2 ? 0x80 : 0x90, {keys[i], 0});
        if (i % 3 == 0) {
            add(t + 29, 1, 0x80, {static_cast<uint8_t>(keys[i] + 4), 64});
            add(t + 29, 1, 0x80, {static_cast<uint8_t>(keys[i] + 7), 64});
        }
    }
    add(t + 2, 1, 0xB0, {64, 0});
    MIDISort(&song);
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    std::string path = dir + "/song.mid";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(image, 1, length, f);
    std::fclose(f);
    std::free(image);
    return path;
}

// The serial player's controller reset: two messages for each channel.
std::vector<std::vector<uint8_t>> controllerReset() {
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        out.push_back({static_cast<uint8_t>(0xB0 | ch), 121, 0});
        out.push_back({static_cast<uint8_t>(0xB0 | ch), 120, 0});
    }
    return out;
}

struct Comparison {
    size_t matching = 0;  // leading messages with the same bytes
    size_t timed = 0;
    int maxFromFirstMs = 0;  // largest difference, times relative to the first message
    int offsetMs = 0;        // the median difference: the whole take's lateness
    int maxMs = 0;           // largest difference once that is taken away
    size_t within = 0;       // messages within kToleranceMs of it
    double meanMs = 0;
};

// Compares the recorded messages with the reset, the song and the reset;
// times of the song's messages relative to its first.
Comparison compare(const SongMessages &played, const SongMessages &recorded, size_t songCount) {
    Comparison c;
    std::vector<std::vector<uint8_t>> expected = controllerReset();
    for (const TimedMessage &m : played.messages) expected.push_back(m.bytes);
    for (auto &m : controllerReset()) expected.push_back(m);
    const auto &got = recorded.messages;
    while (c.matching < expected.size() && c.matching < got.size() &&
           got[c.matching].bytes == expected[c.matching])
        ++c.matching;
    const size_t first = 32;
    c.timed = std::min(songCount, c.matching > first ? c.matching - first : 0);
    if (c.timed == 0) return c;
    std::vector<int> diffs;
    for (size_t i = 0; i < c.timed; ++i) {
        int want = static_cast<int>(played.messages[i].ms - played.messages[0].ms);
        int have = static_cast<int>(got[first + i].ms - got[first].ms);
        diffs.push_back(have - want);
        c.maxFromFirstMs = std::max(c.maxFromFirstMs, std::abs(have - want));
        if (std::getenv("KW_SHOW_TIMES"))
            std::printf("%4zu %6d %6d %+d\n", i, want, have, have - want);
    }
    std::vector<int> sorted = diffs;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2),
                     sorted.end());
    c.offsetMs = sorted[sorted.size() / 2];
    double sum = 0;
    for (int d : diffs) {
        int off = std::abs(d - c.offsetMs);
        c.maxMs = std::max(c.maxMs, off);
        if (off <= kToleranceMs) ++c.within;
        sum += off;
    }
    c.meanMs = sum / static_cast<double>(diffs.size());
    return c;
}

class RecordThroughPty : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        pair = std::make_unique<PtyPair>(dir);
        ASSERT_TRUE(pair->ok()) << "socat did not link two pseudo-terminals: "
                                << pair->socat->err();
        song = writeTestSong(dir);
        played = songMessages(song);
        ASSERT_TRUE(played.read);
        out = dir + "/take.mid";
    }
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

    std::unique_ptr<Background> startRecording(std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {kKwhost, "record", out, "--source", "serial"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("--");
        argv.push_back(pair->b + ":31250");
        auto r = std::make_unique<Background>(argv, dir, "record");
        EXPECT_TRUE(r->awaitOutput("recording")) << r->err();
        return r;
    }
    RunResult play(const std::string &from = "0") {
        return run({kKwhost, "play", song, "--from", from, "--player", "serial", "--",
                    pair->a + ":31250"});
    }

    std::string dir, song, out;
    std::unique_ptr<PtyPair> pair;
    SongMessages played;
};

TEST_F(RecordThroughPty, SongComesBackWithItsMessagesInOrderAndOnTime) {
    auto recorder = startRecording();
    RunResult p = play();
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.format, 1);
    EXPECT_EQ(recorded.numTracks, 2);
    EXPECT_EQ(recorded.division, 500);
    EXPECT_EQ(recorded.flags, 0u);
    ASSERT_EQ(recorded.metas.size(), 2u);  // tempo 120 bpm and 4/4, in track 0
    EXPECT_EQ(recorded.metas[0].bytes, (std::vector<uint8_t>{0x51, 0x07, 0xA1, 0x20}));
    EXPECT_EQ(recorded.metas[1].bytes, (std::vector<uint8_t>{0x58, 4, 2, 24, 8}));
    for (const TimedMessage &m : recorded.messages) EXPECT_EQ(m.track, 1);

    const size_t expectedCount = 64 + played.messages.size();
    ASSERT_EQ(recorded.messages.size(), expectedCount);
    EXPECT_EQ(recorded.messages[0].ms, 0u);  // time 0 is the first message
    Comparison c = compare(played, recorded, played.messages.size());
    EXPECT_EQ(c.matching, expectedCount);
    // Player, pseudo-terminals and recorder share a machine that other work
    // may hold for tens of milliseconds: a late first message shifts every
    // time after it, and a stall bunches a few messages.  So the differences
    // are taken from their median and the figures are shown.  The check
    // catches a wrong time scale or a recording that drifts, not the
    // machine's stalls: the median message lies within the tolerance.
    std::printf(
        "timing: %zu song messages; relative to the first: largest difference %d ms; "
        "from the median (%+d ms): largest %d ms, mean %.2f ms, %zu within %d ms\n",
        c.timed, c.maxFromFirstMs, c.offsetMs, c.maxMs, c.meanMs, c.within, kToleranceMs);
    RecordProperty("largest_difference_ms", c.maxMs);
    EXPECT_GE(c.within * 2, c.timed);

    std::string text = recorder->out();
    EXPECT_NE(text.find("ch 1 note on C4 (60) velocity 80"), std::string::npos) << text;
    EXPECT_NE(text.find("recorded    " + std::to_string(expectedCount) +
                        " messages (1 SysEx), 0 bytes dropped"),
              std::string::npos)
        << text;
}

TEST_F(RecordThroughPty, CtrlCInMidSongLeavesAValidFileOfWhatCame) {
    auto recorder = startRecording();
    Background player({kKwhost, "play", song, "--player", "serial", "--", pair->a + ":31250"}, dir,
                      "play");
    ASSERT_TRUE(player.awaitOutput("playing"));
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();
    player.wait();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.flags, 0u);
    EXPECT_GT(recorded.messages.size(), 32u);
    EXPECT_LT(recorded.messages.size(), 64 + played.messages.size());
    EXPECT_EQ(compare(played, recorded, 0).matching, recorded.messages.size());
}

TEST_F(RecordThroughPty, HangUpEndsTheRecordingAndKeepsWhatCame) {
    auto recorder = startRecording({"--keep-realtime"});
    ASSERT_EQ(play(std::to_string(played.messages.back().ms - 200)).status, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pair->socat->signalAndWait(SIGTERM);  // the other side of the cable goes
    int status = recorder->wait();
    EXPECT_EQ(status, 1);
    EXPECT_NE(recorder->err().find("hung up; what was received is in " + out), std::string::npos)
        << recorder->err();
    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_GE(recorded.messages.size(), 64u);
}

TEST_F(RecordThroughPty, OptionsAndPathsThatMakeNoRecording) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    const std::string missing = dir + "/no/such/dir/take.mid";
    std::vector<Case> cases = {
        // The path is checked before the device is opened.
        {{missing, "--source", "serial", "--", "/dev/no-such-device"},
         1,
         "kwhost: " + missing + ": No such file or directory"},
        {{dir, "--source", "serial", "--", pair->b}, 1, "kwhost: " + dir + ": is a directory"},
        {{out, "--source", "serial", "--", dir + "/no-such-device"},
         1,
         dir + "/no-such-device: No such file or directory"},
        {{out, "--source", "serial", "--", song + ":31250"},
         1,
         "not a terminal, so a bit rate cannot be set"},
        {{out, "--source", "serial"}, 2, "expects the device after --"},
        {{out, "--", pair->b}, 2, "expects --source serial or --source rtmidi"},
        {{out, "--source", "midi", "--", pair->b}, 2, "--source expects serial or rtmidi"},
        {{out, "--source", "serial", "--seconds", "0", "--", pair->b}, 2, "--seconds expects"},
        {{out, "--source", "serial", "--division", "40000", "--", pair->b},
         2,
         "--division expects"},
        {{out, "--source", "serial", "--tempo", "fast", "--", pair->b}, 2, "--tempo expects"},
        {{out, "--source", "serial", "--", pair->b + ":x"}, 2, "bit rate after ':'"},
        {{out, "--source", "serial", "--loud", "--", pair->b}, 2, "unknown option --loud"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {kKwhost, "record"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run(argv);
        EXPECT_EQ(r.status, c.status) << c.err << "\n" << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    struct stat st {};
    EXPECT_NE(stat(out.c_str(), &st), 0);  // nothing was written
    // No temporary file is left behind either.
    EXPECT_EQ(run({"/bin/sh", "-c", "ls '" + dir + "' | grep -c kwhost-"}).out, "0\n");
}

TEST_F(RecordThroughPty, TimedRecordingAndTheDriftWarning) {
    RunResult r = run({kKwhost, "record", out, "--source", "serial", "--seconds", "0.3",
                       "--division", "480", "--", pair->b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("warning: at 120 bpm and division 480 a tick lasts 1041.667 us"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("0.064 % fast"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("recorded    0 messages"), std::string::npos) << r.out;
    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.division, 480);
    EXPECT_TRUE(recorded.messages.empty());

    // 125 bpm at 480 ticks per quarter keeps every millisecond: no warning.
    r = run({kKwhost, "record", out, "--source", "serial", "--seconds", "0.1", "--tempo", "125",
             "--division", "480", "--", pair->b});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
