// kwplay_mmos2 end to end: the plug-in loaded as a host loads it, driving the
// real MCI interpreter and sequencer over the RTMIDI model and the virtual
// clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "file_song.h"
#include "kwos/clock.h"
#include "kwos/mci.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "player_module.h"
#include "support/module_symbols.h"
#include "support/thread_state.h"

namespace fs = std::filesystem;
using kw::test::PlayerModule;
using kw::test::ReadySong;
using kw::test::SmfTrack;

namespace {

struct Sent {
    uint32_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent &o) const { return time == o.time && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const Sent &s) {
    os << '@' << s.time << ':';
    for (uint8_t b : s.bytes) os << ' ' << std::hex << int(b) << std::dec;
    return os;
}

std::vector<Sent> sentMessages() {
    std::vector<Sent> out;
    const uint32_t n = kwos_sim_rtmidi_sent_count();
    for (uint32_t i = 0; i < n; ++i) {
        kwos_sim_rtmidi_sent entry{};
        uint8_t bytes[64] = {};
        kwos_sim_rtmidi_sent_get(i, &entry, bytes, sizeof bytes);
        out.push_back({entry.time,
                       std::vector<uint8_t>(bytes, bytes + std::min<uint32_t>(entry.length, 64))});
    }
    return out;
}

// What must reach the output when `song` plays from `start` with the play
// command given at `t0`: every marked event that is no meta event, chased
// ones at the lead-in, the others at their distance from the start after it,
// in the order the sequencer sorts the file (time, then track).
std::vector<Sent> expectedSends(const MIDISong &song, uint32_t start, uint32_t t0) {
    std::vector<std::tuple<uint32_t, int, Sent>> all;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (!(e->flags & MIDI_EV_PLAY) || e->status == 0xFF) continue;
        const uint32_t at = 200 + (e->rTime < start ? 0 : e->rTime - start);
        std::vector<uint8_t> bytes;
        if (e->status != 0xF7) bytes.push_back(e->status);
        bytes.insert(bytes.end(), e->data, e->data + e->length);
        all.emplace_back(at, e->track, Sent{t0 + at, bytes});
    }
    std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) {
        return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
    });
    std::vector<Sent> out;
    for (auto &a : all) out.push_back(std::get<2>(a));
    return out;
}

// Division 500 at 500,000 us per quarter: one tick is one millisecond.
std::vector<uint8_t> testSong() {
    const SmfTrack conductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    const SmfTrack melody = {
        {0, {0xC0, 5}},         {0, {0xB0, 7, 100}},
        {100, {0x90, 60, 100}}, {300, {0xF0, 0x04, 0x43, 0x10, 0x4C, 0xF7}},
        {700, {0x80, 60, 0}},   {800, {0x90, 62, 100}},
        {900, {0xB0, 10, 32}},  {1500, {0x80, 62, 0}},
    };
    const SmfTrack drums = {{600, {0x99, 36, 100}}, {650, {0x89, 36, 0}}};
    return kw::test::smfImage(1, 500, {conductor, melody, drums});
}

bool within(int ms, const std::function<bool()> &done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string commandOutput(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    return out;
}

class Mmos2 : public ::testing::Test {
  protected:
    void SetUp() override {
        kwos_sim_clock_install(50000);
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
        // A blank in the directory: the load command must keep the name one word.
        std::string pattern = (fs::temp_directory_path() / "kw mmos2 XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        if (const char *old = std::getenv("TMP")) oldTmp_ = old;
        setenv("TMP", dir_.c_str(), 1);
        char leaf[32];
        std::snprintf(leaf, sizeof leaf, "/KWPL%lx.MID", static_cast<unsigned long>(getpid()));
        tempName_ = dir_ + leaf;
        player_ = std::make_unique<PlayerModule>("mmos2");
        ASSERT_TRUE(player_->ok()) << player_->error;
    }
    void TearDown() override {
        kwos_sim_clock_release();
        if (player_ && player_->ok()) player_->cleanup();
        player_.reset();
        kwos_sim_rtmidi_uninstall();
        kwos_sim_clock_uninstall();
        if (oldTmp_.empty())
            unsetenv("TMP");
        else
            setenv("TMP", oldTmp_.c_str(), 1);
        fs::remove_all(dir_);
    }
    int32_t init(std::vector<std::string> args, std::string *info) {
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        char text[256];
        const int32_t rc = player_->init(argv.data(), nullptr, text, sizeof text);
        *info = text;
        return rc;
    }
    static kwos_sim_rtmidi_state state() {
        kwos_sim_rtmidi_state s;
        kwos_sim_rtmidi_get_state(&s);
        return s;
    }

    std::string dir_, oldTmp_, tempName_;
    std::unique_ptr<PlayerModule> player_;
};

TEST_F(Mmos2, ModuleExportsTheSevenNamesAndItsDescription) {
    const std::string path = PlayerModule::pathOf("mmos2");
    const std::set<std::string> seven = {"PlayCleanup", "PlayEvent", "PlayInit", "PlayIsPlaying",
                                         "PlayPos",     "PlayStart", "PlayStop"};
    EXPECT_EQ(kw::test::exportedNames(path), seven);
    EXPECT_NE(
        commandOutput("readelf -p .kwdesc '" + path + "'").find("KW MIDI Player for MMOS/2 v.0.02"),
        std::string::npos);
    EXPECT_NE(commandOutput("readelf -d '" + path + "'").find("libkwmidi.so"), std::string::npos);
}

TEST_F(Mmos2, OpensTheSequencer) {
    char text[64];
    ASSERT_EQ(player_->init(nullptr, nullptr, text, sizeof text), 0);
    EXPECT_STREQ(text, "\n      Device: sequencer\n");
    EXPECT_EQ(state().applicationInstances, 1u);
    EXPECT_EQ(player_->isPlaying(), 0);
    EXPECT_EQ(player_->event(), nullptr);
    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_EQ(state().applicationInstances, 0u);
    EXPECT_EQ(state().links, 0u);
    // Nothing can be asked of a closed device: 0, not the start position.
    EXPECT_EQ(player_->pos(), 0);
    EXPECT_EQ(player_->isPlaying(), 0);
}

TEST_F(Mmos2, OpenFailures) {
    std::string info;
    // The first 31 characters of the first argument name the device.
    const std::string forty(40, 'q');
    EXPECT_EQ(init({forty, "ignored"}, &info), static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_DEVICE));
    EXPECT_EQ(info, "Unable to open device: " + forty.substr(0, 31));
    // A name of more than one word is refused before any command is sent.
    EXPECT_EQ(init({"sequencer alias other"}, &info),
              static_cast<int32_t>(KWOS_MCIERR_UNKNOWN_DEVICE));
    EXPECT_EQ(info, "Unable to open device: sequencer alias other");
    EXPECT_EQ(state().applicationInstances, 0u);
    char small[10];
    std::vector<std::string> args = {"nonesuch"};
    char *argv[] = {args[0].data(), nullptr};
    EXPECT_NE(player_->init(argv, nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "Unable to");

    // Without an RTMIDI output the sequencer cannot open.
    kwos_sim_rtmidi_install();
    EXPECT_EQ(init({}, &info), static_cast<int32_t>(KWOS_MCIERR_NO_OUTPUT));
    EXPECT_EQ(info, "Unable to open device: sequencer");
    kwos_sim_rtmidi_uninstall();
    if (!fs::exists("/dev/snd/seq")) {
        EXPECT_EQ(init({}, &info), static_cast<int32_t>(KWOS_MCIERR_NO_OUTPUT));
        EXPECT_EQ(info, "Unable to open device: sequencer");
    }
    kwos_sim_rtmidi_install();
}

TEST_F(Mmos2, PlaysTheSongFromTheStartPositionAfterTheLeadIn) {
    std::string info;
    ASSERT_EQ(init({"Sequencer"}, &info), 0);
    EXPECT_EQ(info, "\n      Device: Sequencer\n");
    kwos_sim_rtmidi_clear_record();

    for (uint32_t start : {600u, 0u, 1500u}) {
        ReadySong song(testSong(), start);
        kwos_sim_rtmidi_clear_record();
        const uint32_t t0 = kwos_clock_now_ms();
        ASSERT_EQ(player_->start(&song.song, start), 0);
        EXPECT_TRUE(within(10000, [&] { return player_->isPlaying() == 0; }));
        EXPECT_EQ(sentMessages(), expectedSends(song.song, start, t0)) << "from " << start;
        // At the end the device stands at the end of the file.
        EXPECT_EQ(player_->pos(), 1500) << "from " << start;
        EXPECT_TRUE(fs::exists(tempName_));
    }

    // Nothing to play: the device stays stopped.
    ReadySong past(testSong(), 4000);
    EXPECT_EQ(player_->start(&past.song, 4000), 0);
    EXPECT_EQ(player_->isPlaying(), 0);

    EXPECT_EQ(player_->cleanup(), 0);
    EXPECT_FALSE(fs::exists(tempName_));
}

// A host may ask for the position from another thread while PlayStart runs.
// A position is never one start position plus the time in another start's
// file, which can lie past the song's end.
TEST_F(Mmos2, PositionAskedWhileStartingNeverMixesTwoStarts) {
    std::string info;
    ASSERT_EQ(init({}, &info), 0);
    ReadySong nearEnd(testSong(), 1400), fromStart(testSong(), 0);
    std::atomic<bool> done{false};
    std::vector<int32_t> seen;
    std::thread poller([&] {
        while (!done.load()) seen.push_back(player_->pos());
    });
    for (int round = 0; round < 50; ++round) {
        EXPECT_EQ(player_->start(&nearEnd.song, 1400), 0);
        EXPECT_EQ(player_->start(&fromStart.song, 0), 0);
    }
    done.store(true);
    poller.join();
    for (const int32_t pos : seen) {
        ASSERT_GE(pos, 0);
        ASSERT_LE(pos, 1500);
    }
}

TEST_F(Mmos2, PositionAndPlayingStateWhilePlaying) {
    std::string info;
    ASSERT_EQ(init({}, &info), 0);
    ReadySong song(testSong(), 600);
    // Plays from the start position and holds the sequencer `held` ms after
    // the play command; returns the position then and stops.
    const auto positionAt = [&](uint32_t held) {
        const uint32_t t0 = kwos_clock_now_ms();
        kwos_sim_clock_hold_from(t0 + held);
        EXPECT_EQ(player_->start(&song.song, 600), 0);
        EXPECT_TRUE(within(10000, [] { return kwos_sim_clock_held() == 1; }));
        EXPECT_EQ(player_->isPlaying(), 1);
        const int32_t pos = player_->pos();
        int32_t stopped = -1;
        // The playing thread goes on once the stop waits for it to end.
        bool asleep = false;
        std::thread stopper =
            kw::test::startBlockingCall([&] { stopped = player_->stop(); }, asleep);
        EXPECT_TRUE(asleep);
        kwos_sim_clock_release();
        stopper.join();
        EXPECT_EQ(stopped, 0);
        EXPECT_EQ(player_->isPlaying(), 0);
        return pos;
    };
    // Inside the lead-in the position stands at the start position.
    EXPECT_EQ(positionAt(100), 600);
    // 300 ms after the lead-in it runs 300 ms past the start (within one
    // wait slice of the sequencer).
    const int32_t pos = positionAt(500);
    EXPECT_GE(pos, 900);
    EXPECT_LE(pos, 920);
}

}  // namespace
