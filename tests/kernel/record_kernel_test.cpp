// kwhost record on the real sequencer: the rtmidi plug-in plays a song to
// "Midi Through Port-0" while kwhost record records that port; the file read
// back holds the same messages in the same order, at their times within what
// the guest's clock allows.  Also an unknown port, and a recording stopped by
// a signal in mid-song.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "host/record_support.h"

using namespace kw::test;

namespace {

const std::string kKwhost = std::string(KW_BUILD_DIR) + "/bin/kwhost";
const std::string kThrough = "Midi Through Port-0";

// The guest's processor is emulated and shared: the sequencer stamps events
// exactly, but the player's sends come as late as the emulation lets them.
constexpr int kToleranceMs = 10;

class RecordSequencer : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *scratch = std::getenv("KWK_SCRATCH");
        dir = scratch && *scratch ? scratch : makeTempDir();
        song = writeTestSong(dir);
        played = songMessages(song);
        ASSERT_TRUE(played.read);
        out = dir + "/take.mid";
        std::remove(out.c_str());
    }

    std::unique_ptr<Background> startRecording() {
        auto r = std::make_unique<Background>(
            std::vector<std::string>{kKwhost, "record", out, "--source", "rtmidi", "--", kThrough},
            dir, "record");
        EXPECT_TRUE(r->awaitOutput("recording")) << r->err();
        return r;
    }

    std::string dir, song, out;
    SongMessages played;
};

TEST_F(RecordSequencer, SongPlayedToMidiThroughComesBack) {
    auto recorder = startRecording();
    EXPECT_NE(recorder->out().find("recording   from 14:0 Midi Through Port-0 into " + out),
              std::string::npos)
        << recorder->out();
    RunResult p = run({kKwhost, "play", song, "--player", "rtmidi", "--", kThrough});
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.format, 1);
    EXPECT_EQ(recorded.division, 500);
    const size_t expectedCount = 64 + played.messages.size();
    Comparison c = compare(played, recorded, played.messages.size(), kToleranceMs);
    EXPECT_EQ(recorded.messages.size(), expectedCount);
    EXPECT_EQ(c.matching, expectedCount);
    std::printf(
        "timing: %zu song messages; relative to the first: largest difference %d ms; "
        "from the median (%+d ms): largest %d ms, mean %.2f ms, %zu within %d ms\n",
        c.timed, c.maxFromFirstMs, c.offsetMs, c.maxMs, c.meanMs, c.within, kToleranceMs);
    EXPECT_GE(c.within * 2, c.timed);
    std::string text = recorder->out();
    EXPECT_NE(text.find("recorded    " + std::to_string(expectedCount) +
                        " messages (1 SysEx), 0 bytes dropped"),
              std::string::npos)
        << text;
}

TEST_F(RecordSequencer, UnknownPortIsRefusedAndNothingIsWritten) {
    RunResult r = run({kKwhost, "record", out, "--source", "rtmidi", "--", "No Such Port"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwhost: No Such Port: no sequencer port of that name to record from"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(out).empty());
}

TEST_F(RecordSequencer, SignalInMidSongStillLeavesAValidFile) {
    auto recorder = startRecording();
    Background player({kKwhost, "play", song, "--player", "rtmidi", "--", kThrough}, dir, "play");
    ASSERT_TRUE(player.awaitOutput("playing"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(recorder->signalAndWait(SIGTERM), 0) << recorder->err();
    player.wait();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.flags, 0u);
    EXPECT_GT(recorded.messages.size(), 32u);
    EXPECT_LT(recorded.messages.size(), 64 + played.messages.size());
    EXPECT_EQ(compare(played, recorded, 0, kToleranceMs).matching, recorded.messages.size());
}

}  // namespace
