// kwplay_synth loaded as a host loads it, playing into the virtual audio
// device on the virtual clock: every frame it renders is kept, so where each
// event sounds can be checked to the frame.  A note's onset is found as the
// first frame where the song with it differs from the same song with its
// track muted: rendering is deterministic, so the two agree sample for
// sample up to there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kwos/audio_output.h"
#include "kwos_sim.h"
#include "rt_fixture.h"
#include "rt_song.h"
#include "support/sound_font.h"

using namespace kw::test;

namespace {

const char *const kSoundFont = kw::test::testSoundFont();
constexpr uint32_t kBlock = 64;

std::vector<float> keptFrames() {
    const uint64_t total = kwos_sim_audio_frames(0, nullptr, 0);
    std::vector<float> out(2 * total);
    kwos_sim_audio_frames(0, out.data(), total);
    return out;
}

// First frame where the two renders differ, or SIZE_MAX.
size_t firstDifference(const std::vector<float> &a, const std::vector<float> &b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return i / 2;
    return a.size() == b.size() ? SIZE_MAX : n / 2;
}

// Energy of the difference against the energy of `a`.
double relativeDifference(const std::vector<float> &a, const std::vector<float> &b) {
    double diff = 0, base = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        diff += (double{a[i]} - b[i]) * (double{a[i]} - b[i]);
        base += double{a[i]} * a[i];
    }
    return base > 0 ? std::sqrt(diff / base) : 1.0;
}

// Frames of silence the start reset renders before the walk (100 ms in blocks).
uint64_t walkStartFrame(uint32_t rate) {
    const uint64_t frames = uint64_t{100} * rate / 1000;
    return (frames + kBlock - 1) / kBlock * kBlock;
}

class SynthTest : public ::testing::Test {
  protected:
    static bool haveFont() { return access(kSoundFont, R_OK) == 0; }

    void SetUp() override {
        if (!haveFont()) GTEST_SKIP() << "no SoundFont at " << kSoundFont;
        ASSERT_TRUE(module.ok()) << module.error;
        kwos_sim_audio_install(1024);
    }
    void TearDown() override {
        if (module.ok()) module.cleanup();
        kwos_sim_audio_uninstall();
    }

    int32_t init(std::vector<std::string> words) {
        argv.clear();
        args = std::move(words);
        for (std::string &w : args) argv.push_back(w.data());
        argv.push_back(nullptr);
        return module.init(argv.data(), nullptr, info, sizeof info);
    }

    // Plays the song from `startMs` to its end and returns every frame kept.
    std::vector<float> play(RtSong &song, uint32_t startMs = 0) {
        EXPECT_EQ(module.start(&song.song, startMs), 0);
        EXPECT_TRUE(waitForEnd(module));
        return keptFrames();
    }

    // A fresh PlayInit for each render: nothing of an earlier song (the
    // reverb's tail) sounds on.
    std::vector<float> render(const std::vector<std::string> &words, RtSong &song,
                              uint32_t startMs = 0) {
        EXPECT_EQ(init(words), 0) << info;
        auto frames = play(song, startMs);
        EXPECT_EQ(module.cleanup(), 0);
        return frames;
    }

    VirtualClockScope clock{0};
    PlayerModule module{"synth"};
    std::vector<std::string> args;
    std::vector<char *> argv;
    char info[1024] = "";
};

// A short, percussive note (a closed hi-hat) and its note off.
void hat(RtSong &s, uint32_t ms, int16_t track, uint8_t channel = 9) {
    s.add(ms, static_cast<uint8_t>(0x90 | channel), {42, 110}, -1, track);
    s.add(ms + 50, static_cast<uint8_t>(0x80 | channel), {42, 0}, -1, track);
}

TEST_F(SynthTest, DescriptionAndExports) {
    EXPECT_NE(moduleDescription(PlayerModule::pathOf("synth"))
                  .find("KW MIDI Player for Software Synthesizer"),
              std::string::npos);
    EXPECT_EQ(exportedNames(PlayerModule::pathOf("synth")), playerExports());
}

// Each note lands in the 64-frame block that holds the frame of its
// millisecond time, at two rates, for times on and off the block grid; the
// track muted leaves no trace of it.
TEST_F(SynthTest, EachEventSoundsInTheBlockOfItsFrame) {
    struct Case {
        uint32_t rate;
        uint32_t ms;
    };
    for (const Case c : {Case{48000, 1000}, Case{48000, 1001}, Case{48000, 1337}, Case{44100, 1003},
                         Case{44100, 2999}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.ms) + " ms");
        const std::vector<std::string> words = {kSoundFont, "device=sim",
                                                "rate=" + std::to_string(c.rate)};
        RtSong song(2);
        hat(song, 200, 0);
        hat(song, c.ms, 1);
        song.meta(c.ms + 400, 0);
        const auto with = render(words, song);
        song.mute(1);
        const auto without = render(words, song);
        ASSERT_EQ(with.size(), without.size());
        const uint64_t frame = walkStartFrame(c.rate) + uint64_t{c.ms} * c.rate / 1000;
        const uint64_t blockStart = frame / kBlock * kBlock;
        const size_t onset = firstDifference(with, without);
        EXPECT_GE(onset, blockStart);
        EXPECT_LT(onset, blockStart + kBlock);
        // The first note is in both, where it belongs.
        const uint64_t first = walkStartFrame(c.rate) + uint64_t{200} * c.rate / 1000;
        size_t sounds = 0;
        while (sounds < with.size() && std::fabs(with[sounds]) < 1e-4f) ++sounds;
        EXPECT_GE(sounds / 2, first / kBlock * kBlock);
        EXPECT_LT(sounds / 2, first / kBlock * kBlock + kBlock);
    }
}

// From a mid-song start the chased program, volume and pitch bend are in
// force: the note after the start sounds exactly as it does when the song
// is played from its beginning.  Unmarked, the same messages are not chased
// and the note sounds otherwise.
TEST_F(SynthTest, ChaseFromMidSongGivesTheStateOfPlayingUpToThere) {
    const std::vector<std::string> words = {kSoundFont, "device=sim", "ports=1"};
    auto build = [](RtSong &s, bool marked) {
        s.add(100, 0xC0, {73}, -1, 0, marked);          // flute
        s.add(200, 0xB0, {7, 60}, -1, 0, marked);       // volume
        s.add(300, 0xE0, {0x00, 0x50}, -1, 0, marked);  // pitch bend up
        s.add(1500, 0x90, {67, 100}, -1, 0);
        s.add(1900, 0x80, {67, 0}, -1, 0);
        s.meta(2500);
    };
    RtSong full, chased, unmarked;
    build(full, true);
    build(chased, true);
    build(unmarked, false);
    const auto fromStart = render(words, full);
    const uint32_t start = 1000;  // 48000 frames: the blocks line up with those from 0
    const auto fromMid = render(words, chased, start);
    const uint64_t noteFromStart = walkStartFrame(48000) + 1500 * 48;
    const uint64_t noteFromMid = walkStartFrame(48000) + 500 * 48;
    const size_t span = 2 * 48 * 900;
    ASSERT_GE(fromStart.size(), 2 * noteFromStart + span);
    ASSERT_GE(fromMid.size(), 2 * noteFromMid + span);
    const std::vector<float> a(fromStart.begin() + static_cast<long>(2 * noteFromStart),
                               fromStart.begin() + static_cast<long>(2 * noteFromStart + span));
    const std::vector<float> b(fromMid.begin() + static_cast<long>(2 * noteFromMid),
                               fromMid.begin() + static_cast<long>(2 * noteFromMid + span));
    // The chorus's slow modulation runs on from the synthesizer's start,
    // so the two agree closely, not sample for sample.
    EXPECT_LT(relativeDifference(a, b), 0.05) << relativeDifference(a, b);
    double energy = 0;
    for (float v : a) energy += double{v} * v;
    EXPECT_GT(energy, 1.0);  // the note sounds

    const auto third = render(words, unmarked, start);
    const std::vector<float> c(third.begin() + static_cast<long>(2 * noteFromMid),
                               third.begin() + static_cast<long>(2 * noteFromMid + span));
    EXPECT_GT(relativeDifference(a, c), 0.5) << relativeDifference(a, c);
}

// The start reset and the end reset reach the synthesizer: a note left
// hanging by one song does not sound on in the next, and a reset message
// given to PlayInit is sent instead of the controller reset.
TEST_F(SynthTest, ResetsEndWhatASongLeftSounding) {
    ASSERT_EQ(init({kSoundFont, "device=sim", "ports=1"}), 0) << info;
    RtSong hanging;
    hanging.add(0, 0xC0, {19});  // church organ: sounds as long as the key is held
    hanging.add(10, 0x90, {60, 120});
    hanging.meta(500);
    auto first = play(hanging);
    RtSong quiet;
    quiet.meta(1000);
    auto both = play(quiet);
    float organ = 0;
    for (size_t i = 2 * 9600; i < first.size(); ++i) organ = std::max(organ, std::fabs(first[i]));
    EXPECT_GT(organ, 0.01f);
    // After the resets nothing but the reverb's fading remains: the last
    // 0.5 s of the second song are far below the organ.
    float peak = 0;
    for (size_t i = both.size() - 2 * 24000; i < both.size(); ++i)
        peak = std::max(peak, std::fabs(both[i]));
    EXPECT_LT(peak, organ / 100);
}

// PlayPos follows the frames the device played and ends at the song's end;
// the information text gets the underruns after the song.
TEST_F(SynthTest, PositionEndsAtTheSongsEndAndUnderrunsAreReported) {
    ASSERT_EQ(init({kSoundFont, "device=sim"}), 0) << info;
    const std::string initText = info;
    RtSong song;
    hat(song, 100, 0);
    song.meta(3000);
    play(song, 0);
    EXPECT_NEAR(module.pos(), 3000, 2);
    EXPECT_EQ(std::string(info), initText + "      Underruns: 0\n");

    // The device runs dry while the thread is held: one underrun.
    kwos_sim_clock_hold_from(kwos_clock_now_ms() + 1000);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    const int32_t held = module.pos();
    EXPECT_GT(held, 0);
    EXPECT_LT(held, 3000);
    kwos_sim_clock_advance(500);
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_EQ(std::string(info), initText + "      Underruns: 1\n");

    // The thread is held just before the end while the device plays on into
    // the silence written after the song (15 ms of its 21 ms buffer, so it
    // does not run dry): the position still ends at the song's end.  The
    // walk begins after 100 ms of the start's reset.
    const uint32_t begin = kwos_clock_now_ms();
    kwos_sim_clock_hold_from(begin + 100 + 2995);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    kwos_sim_clock_advance(15);
    kwos_sim_clock_release();
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_NEAR(module.pos(), 3000, 2);
    EXPECT_EQ(std::string(info), initText + "      Underruns: 0\n");
}

// PlayStop mid-song ends playback at once: the rest of the song is not
// rendered, and the position stays where the stop found it.
TEST_F(SynthTest, PlayStopMidSong) {
    ASSERT_EQ(init({kSoundFont, "device=sim"}), 0) << info;
    RtSong song;
    for (uint32_t ms = 0; ms < 60000; ms += 500) hat(song, ms, 0);
    song.meta(60000);
    kwos_sim_clock_hold_from(5000);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 1; }));
    std::thread stopper([&] { module.stop(); });
    // The stopping thread sleeps on the virtual clock too once it has asked.
    ASSERT_TRUE(eventually([] { return kwos_sim_clock_held() == 2; }));
    kwos_sim_clock_release();
    stopper.join();
    EXPECT_EQ(module.isPlaying(), 0);
    EXPECT_LT(kwos_sim_audio_frames(0, nullptr, 0), uint64_t{48000} * 7);
    EXPECT_LT(module.pos(), 6000);
    EXPECT_EQ(module.cleanup(), 0);
}

// A device that goes away mid-song ends playback with its code.
TEST_F(SynthTest, DeviceFailingMidSongEndsPlaybackWithItsCode) {
    ASSERT_EQ(init({kSoundFont, "device=sim"}), 0) << info;
    RtSong song;
    hat(song, 100, 0);
    song.meta(20000);
    kwos_sim_audio_fail_after(48000 * 2, ENODEV);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(waitForEnd(module));
    EXPECT_NE(std::string(info).find("Audio device failed"), std::string::npos) << info;
    EXPECT_EQ(module.cleanup(), ENODEV);
}

// Bad arguments, SoundFonts and devices: a clear message naming the file or
// device, and nothing left open.
TEST_F(SynthTest, BadInputsAreRefusedWithAClearMessage) {
    char dir[] = "/tmp/kwsynthXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string base = dir;
    auto write = [&](const std::string &name, const std::string &bytes) {
        std::ofstream(base + "/" + name, std::ios::binary) << bytes;
        return base + "/" + name;
    };
    auto le32 = [](uint32_t v) {
        return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                           char(v >> 24)};
    };
    const std::string cut = write("cut.sf2", "RIFF" + le32(100000) + "sfbkLIST" + le32(4) + "INFO");
    const std::string garbage = write("garbage.sf2", "RIFF" + le32(4 + 8 + 40) + "sfbk" + "LIST" +
                                                         le32(32) + std::string(32, 'x'));
    const std::string text = write("text.sf2", "not a SoundFont at all\n");
    struct Case {
        std::vector<std::string> words;
        int32_t code;
        std::string message;
    };
    const Case cases[] = {
        {{base + "/missing.sf2", "device=sim"},
         ENOENT,
         "Unable to open SoundFont " + base + "/missing.sf2: No such file or directory."},
        {{text, "device=sim"},
         9101,
         "Unable to load SoundFont " + text + ": not a SoundFont file."},
        {{cut, "device=sim"}, 9101, "Unable to load SoundFont " + cut + ": the file is damaged."},
        {{garbage, "device=sim"},
         9101,
         "Unable to load SoundFont " + garbage + ": the file is damaged."},
        {{"rate=100"}, 9100, "Invalid argument: rate=100."},
        {{"gain=loud"}, 9100, "Invalid argument: gain=loud."},
        {{"ports=16"}, 9100, "Invalid argument: ports=16."},
        {{"volume=3"}, 9100, "Invalid argument: volume=3."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[0]);
        EXPECT_EQ(init(c.words), c.code);
        EXPECT_EQ(std::string(info), c.message);
        EXPECT_EQ(module.cleanup(), 0);
    }
    kwos_sim_audio_fail_open(EBUSY);
    EXPECT_EQ(init({kSoundFont, "device=hw:7,0"}), EBUSY);
    EXPECT_EQ(std::string(info), "Unable to open audio device hw:7,0: Device or resource busy.");
    char opened[128];
    kwos_sim_audio_opened(opened, sizeof opened);
    EXPECT_STREQ(opened, "hw:7,0 48000 100");
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
}

}  // namespace
