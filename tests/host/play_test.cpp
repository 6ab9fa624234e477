// kwhost play end to end through the live monitor: the serial player writes
// into a pseudo-terminal and kwhost prints what arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

class PlayThroughMonitor : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access(kSerialPlayer.c_str(), R_OK) != 0)
            GTEST_SKIP() << "kwplay_serial.so is not built";
    }

    // The monitor's lines (they start with two blanks and a clock), without their times.
    static std::vector<std::string> monitorLines(const std::string &out) {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.size() > 14 && line.compare(0, 2, "  ") == 0 && line[3] == ':' &&
                line[6] == '.')
                lines.push_back(line.substr(12));
        return lines;
    }

    static int indexOf(const std::vector<std::string> &lines, const std::string &text) {
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(text) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
};

TEST_F(PlayThroughMonitor, EveryMessageArrivesInOrderBetweenTheResets) {
    RunResult r = run({kKwhost, "play", "short.mid"}, kFixtures);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("Port 1: /dev/pts/"), std::string::npos)
        << "the player's own information text";
    std::vector<std::string> lines = monitorLines(r.out);
    std::vector<std::string> expected = {
        "B0..BF     controller reset: 16 channels (32 messages)",
        "C0 05      ch 1 program 5 (Electric Piano 2)",
        "B0 07 64   ch 1 control 7 volume = 100",
        "90 3C 64   ch 1 note on C4 (60) velocity 100",
        "91 24 5A   ch 2 note on C2 (36) velocity 90",
        "80 3C 40   ch 1 note off C4 (60) velocity 64",
        "90 3E 64   ch 1 note on D4 (62) velocity 100",
        "90 40 64   ch 1 note on E4 (64) velocity 100",
        "90 41 64   ch 1 note on F4 (65) velocity 100",
        "81 24 40   ch 2 note off C2 (36) velocity 64",
    };
    int previous = -1;
    for (const std::string &e : expected) {
        int at = indexOf(lines, e);
        EXPECT_GT(at, previous) << e << "\n" << r.out;
        previous = at;
    }
    // The messages of the song (meta events are never sent) and the two
    // controller resets, one line each.
    EXPECT_EQ(lines.size(), 12u + 2u) << r.out;
    EXPECT_EQ(lines.back(), "B0..BF     controller reset: 16 channels (32 messages)");
    EXPECT_EQ(r.out.find("control 121"), std::string::npos) << r.out;
}

TEST_F(PlayThroughMonitor, StartPositionMutedTrackAndResetMessage) {
    RunResult r = run({kKwhost, "play", "short.mid", "--from", "1:2:0", "--mute", "2", "--reset",
                       "F0 7E 7F 09 01 F7"},
                      kFixtures);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::vector<std::string> lines = monitorLines(r.out);
    ASSERT_FALSE(lines.empty()) << r.out;
    // The reset message replaces the controller reset at the start.
    EXPECT_EQ(lines[0], "F0 ..      system exclusive (5 bytes) 7E 7F 09 01 F7");
    // Program and volume are chased; a note that ended before the start is not sent.
    EXPECT_GE(indexOf(lines, "ch 1 program 5"), 0);
    EXPECT_EQ(indexOf(lines, "note on C4 (60)"), -1);
    EXPECT_GE(indexOf(lines, "note on E4 (64)"), 0);
    // Track 2 (the bass on channel 2) is muted.
    EXPECT_EQ(indexOf(lines, "ch 2 note"), -1) << r.out;
    EXPECT_NE(r.out.find("playing     from 0:00.250 (1:2:0, tick 96)"), std::string::npos) << r.out;
}

TEST_F(PlayThroughMonitor, StartInSecondsIsTheSamePlaceAsInMeasures) {
    // 0.25 s is beat 2 of short.mid (240 bpm), written either way and in
    // either option form.
    RunResult seconds = run({kKwhost, "play", "short.mid", "--from=0.25s"}, kFixtures);
    RunResult musical = run({kKwhost, "play", "short.mid", "--from", "1:2:0"}, kFixtures);
    ASSERT_EQ(seconds.status, 0) << seconds.err << seconds.out;
    ASSERT_EQ(musical.status, 0) << musical.err << musical.out;
    EXPECT_NE(seconds.out.find("playing     from 0:00.250 (1:2:0, tick 96)"), std::string::npos)
        << seconds.out;
    EXPECT_EQ(monitorLines(seconds.out), monitorLines(musical.out));
}

TEST_F(PlayThroughMonitor, TheFinalPositionIsPrintedOnce) {
    // two_tracks.mid ends on the bar line of measure 3: the loop shows that
    // measure as it begins, and the final line must not repeat it.
    RunResult r = run({kKwhost, "play", "two_tracks.mid"}, kFixtures);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(countOf(r.out, "at 0:03.500 / 0:03.500  3:1"), 1) << r.out;
}

TEST_F(PlayThroughMonitor, CtrlCStopsCleanlyWithTheEndReset) {
    RunResult r = run({kKwhost, "play", kDemoSong}, ".", "playing     from", 1000);
    EXPECT_EQ(r.status, 130) << r.err << r.out;
    EXPECT_NE(r.out.find("stopped\n"), std::string::npos) << r.out;
    std::vector<std::string> lines = monitorLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "B0..BF     controller reset: 16 channels (32 messages)");
    // Stopped early: the last measure was never reached.
    EXPECT_EQ(r.out.find("volume = 30"), std::string::npos);
}

TEST_F(PlayThroughMonitor, PlayerInitFailureShowsThePlayersMessage) {
    RunResult r = run({kKwhost, "play", "short.mid", "--player", "serial"}, kFixtures);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "kwhost: player serial: No devices specified. (error 1)\n"
              "kwhost: no serial device was given: name one after --, such as -- "
              "/dev/ttyUSB0:31250 ('kwhost ports serial' lists them)\n"
              "kwhost: 'kwhost ports' lists what each player can play to on this machine\n");
    r = run({kKwhost, "play", "short.mid", "--player", "serial", "--", "/nonexistent/device"},
            kFixtures);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwhost: player serial: Unable to open device."), std::string::npos)
        << r.err;
    // The second line names the device and says what went wrong on this system.
    EXPECT_NE(r.err.find("\nkwhost: /nonexistent/device: No such file or directory: 'kwhost "
                         "ports serial' lists the serial devices\n"),
              std::string::npos)
        << r.err;
}

// A broken pipe on standard output (kwhost play ... | head) stops playback as
// Ctrl-C does: the player sends its end reset, so no note is left sounding,
// and the exit status (141, as for SIGPIPE) says why.  The serial player
// plays into a pseudo-terminal this test reads.
TEST_F(PlayThroughMonitor, BrokenPipeStopsPlaybackWithTheEndReset) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDWR);
        dup2(in, 0);
        dup2(out[1], 1);
        dup2(in, 2);
        close(out[0]);
        close(master);
        execl(kKwhost.c_str(), kKwhost.c_str(), "play", kDemoSong.c_str(), "--player", "serial",
              "--", (slave + ":31250").c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string printed, sent;
    char buf[4096];
    auto drainDevice = [&](int timeoutMs) {
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            sent.append(buf, static_cast<size_t>(n));
            timeoutMs = 0;
        }
    };
    // The reader goes once notes are playing (the start reset is 96 bytes),
    // as head does after its lines.
    while (printed.find("playing     from") == std::string::npos || sent.size() <= 96) {
        drainDevice(0);
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
        ssize_t n = read(out[0], buf, sizeof buf);
        ASSERT_GT(n, 0) << printed;
        printed.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) drainDevice(20);
    drainDevice(100);
    close(master);
    ASSERT_TRUE(WIFEXITED(status)) << "kwhost ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 141);
    // The last 32 messages are the end reset: reset all controllers and all
    // sound off on every channel, the last one on channel 16.
    const std::string endReset("\xBF\x79\x00\xBF\x78\x00", 6);
    ASSERT_GE(sent.size(), endReset.size());
    EXPECT_EQ(sent.substr(sent.size() - endReset.size()), endReset);
    EXPECT_EQ(countOf(sent, std::string("\xB0\x79\x00", 3)), 2) << "start and end reset";
}

}  // namespace
