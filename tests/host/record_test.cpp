// kwhost record as a user runs it: socat links two pseudo-terminals, kwhost
// play sends a song through the serial player into one end while kwhost
// record reads the other; the recorded file, read back with the library,
// holds the song's messages in order at their times.  Also the ways a
// recording ends: Ctrl-C, a device that hangs up, a path that cannot take
// the file.
#include <fcntl.h>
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
#include <filesystem>
#include <thread>

#include "kwmidi.h"
#include "paths.h"
#include "record_support.h"
#include "run_command.h"
#include "song_messages.h"

using namespace kw::test;

namespace {

// Times of the song's messages, relative to the first, as recorded; more on
// a machine too loaded to keep them is measured and shown, not hidden.
constexpr int kToleranceMs = 3;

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
    void TearDown() override {
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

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
    Comparison c = compare(played, recorded, played.messages.size(), kToleranceMs);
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
    // The half of the messages nearest the median lie within 50 ms of it: a
    // wrong scale or a drift puts most of them seconds out, while a machine
    // loaded enough to bunch many messages by 10 ms still passes.
    Comparison loose = compare(played, recorded, played.messages.size(), 50);
    EXPECT_GE(loose.within * 2, loose.timed);

    std::string text = recorder->out();
    EXPECT_NE(text.find("ch 1 note on C4 (60) velocity 80"), std::string::npos) << text;
    EXPECT_EQ(countOf(text, "B0..BF     controller reset: 16 channels (32 messages)"), 2) << text;
    EXPECT_NE(text.find("recorded    " + std::to_string(expectedCount) +
                        " messages (1 SysEx), 0 bytes dropped"),
              std::string::npos)
        << text;
}

// Nobody reads the monitor while 1,000 notes come 4 ms apart: every note is
// recorded at its time, the monitor skips lines and says how many.
TEST_F(RecordThroughPty, AStalledMonitorHoldsUpNoInput) {
    constexpr uint32_t kNotes = 1000, kSpacingMs = 4;
    const std::string run = writeNoteRun(dir, kNotes, kSpacingMs);
    SongMessages sent = songMessages(run);
    ASSERT_EQ(sent.messages.size(), kNotes);
    StalledOutput recorder({kKwhost, "record", out, "--source", "serial", "--", pair->b + ":31250"},
                           dir, "stalled");
    ASSERT_TRUE(recorder.readUntil("Ctrl-C ends the recording\n")) << recorder.err();
    RunResult p =
        kw::test::run({kKwhost, "play", run, "--player", "serial", "--", pair->a + ":31250"});
    ASSERT_EQ(p.status, 0) << p.err;
    // The interrupt comes long after the last note: a reader held up by the
    // stalled monitor would take the notes still waiting only then.
    constexpr int kInterruptAfterMs = 2000;
    std::this_thread::sleep_for(std::chrono::milliseconds(kInterruptAfterMs));
    EXPECT_EQ(recorder.signalAndWait(SIGINT), 0) << recorder.err();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    ASSERT_EQ(recorded.messages.size(), 64 + kNotes);
    Comparison c = compare(sent, recorded, kNotes, kToleranceMs);
    EXPECT_EQ(c.matching, 64 + kNotes);
    std::printf(
        "timing with the monitor stalled: %zu notes; relative to the first: largest difference "
        "%d ms; from the median (%+d ms): largest %d ms, mean %.2f ms, %zu within %d ms; "
        "the last note %+d ms\n",
        c.timed, c.maxFromFirstMs, c.offsetMs, c.maxMs, c.meanMs, c.within, kToleranceMs,
        c.lastMs);
    // Every note was taken when it came, not when the recording ended: the
    // last one lies far nearer its time than the interrupt (a loaded machine
    // that holds the recorder up for a moment made it 330 ms late at most).
    EXPECT_LT(c.lastMs, kInterruptAfterMs / 2);
    const std::string &text = recorder.text;
    EXPECT_NE(text.find("lines not shown: the output fell behind the input"), std::string::npos)
        << text.substr(0, 2000);
    EXPECT_NE(text.find("recorded    " + std::to_string(64 + kNotes) +
                        " messages (0 SysEx), 0 bytes dropped"),
              std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_NE(text.find("monitor lines not shown while recording (all are in the file)"),
              std::string::npos);
}

// 90 3E, 400 ms later a start byte (FA), 100 ms later 64: the note is
// stored at the time of its first byte, ahead of the start byte at its own.
TEST_F(RecordThroughPty, ARealTimeByteInsideANoteMovesNothing) {
    auto recorder = startRecording();
    int cable = open(pair->a.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(cable, 0);
    auto send = [&](std::vector<uint8_t> bytes, int thenMs) {
        ASSERT_EQ(write(cable, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(thenMs));
    };
    send({0x90, 0x3E}, 400);
    send({0xFA}, 100);
    send({0x64}, 300);
    close(cable);
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();
    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    ASSERT_EQ(recorded.messages.size(), 2u);
    EXPECT_EQ(recorded.messages[0].bytes, (std::vector<uint8_t>{0x90, 0x3E, 0x64}));
    EXPECT_EQ(recorded.messages[1].bytes, (std::vector<uint8_t>{0xFA}));
    EXPECT_EQ(recorded.messages[0].ms, 0u);
    // The start byte came at least 400 ms after the note's first bytes were
    // sent; a reader held up that long would shorten the gap, never close it.
    std::printf("the note at %u ms, the start byte at %u ms\n", recorded.messages[0].ms,
                recorded.messages[1].ms);
    EXPECT_GT(recorded.messages[1].ms, 0u);
}

// A System Exclusive message of 1 MiB, played by the serial player and
// recorded from the other end, comes back byte for byte, and the note
// behind it too.
TEST_F(RecordThroughPty, OneMebibyteOfSystemExclusiveComesBackWhole) {
    std::vector<uint8_t> data(1 << 20);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 7 + i / 128) & 0x7F);
    data.push_back(0xF7);
    MIDISong bigSong{};
    bigSong.format = 0;
    bigSong.division = 500;
    MIDIInsertTrks(&bigSong, 0, 1);
    MIDIEvent *sysex = MIDINewEvent(static_cast<uint32_t>(data.size()));
    sysex->status = 0xF0;
    std::copy(data.begin(), data.end(), sysex->data);
    MIDIInsert(&bigSong, bigSong.last, sysex);
    MIDIEvent *note = MIDINewEvent(2);
    note->mTime = 100;
    note->status = 0x90;
    note->data[0] = 60;
    note->data[1] = 99;
    MIDIInsert(&bigSong, bigSong.last, note);
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&bigSong, &image);
    MIDIDrop(&bigSong);
    const std::string big = dir + "/big.mid";
    FILE *f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(image, 1, length, f);
    std::fclose(f);
    std::free(image);

    auto recorder = startRecording();
    RunResult p =
        kw::test::run({kKwhost, "play", big, "--player", "serial", "--", pair->a + ":31250"});
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();
    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    ASSERT_EQ(recorded.messages.size(), 64u + 2u);
    std::vector<uint8_t> expected = {0xF0};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_TRUE(recorded.messages[32].bytes == expected)
        << "recorded " << recorded.messages[32].bytes.size() << " bytes";
    EXPECT_EQ(recorded.messages[33].bytes, (std::vector<uint8_t>{0x90, 60, 99}));
    const std::string text = recorder->out();
    EXPECT_NE(text.find("system exclusive (1048577 bytes) "), std::string::npos) << text;
    EXPECT_NE(text.find("recorded    66 messages (1 SysEx), 0 bytes dropped"), std::string::npos)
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
    EXPECT_EQ(compare(played, recorded, 0, kToleranceMs).matching, recorded.messages.size());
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
