// The MCI command interface and its sequencer device, over the RTMIDI model
// and the virtual clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwos/mci.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "players/file_song.h"
#include "support/thread_state.h"

namespace fs = std::filesystem;
using kw::test::SmfTrack;

namespace {

// One entry of the RTMIDI model's record. Equality takes in the time as well as the bytes, so
// comparing two vectors of these checks order, content and timing together.
struct Sent {
    uint32_t time;
    std::vector<uint8_t> bytes;
    bool operator==(const Sent &o) const { return time == o.time && bytes == o.bytes; }
};

// Lets gtest print a failed comparison legibly. The cast to int keeps a byte from being written as
// a character, and the return to decimal after it keeps the next time readable: a note-on at 10100
// prints as "@10100: 90 3c 64".
std::ostream &operator<<(std::ostream &os, const Sent &s) {
    os << '@' << s.time << ':';
    for (uint8_t b : s.bytes) os << ' ' << std::hex << int(b) << std::dec;
    return os;
}

// Reads the model's record out through its C interface. The count is taken once, so messages sent
// by a playing thread during the loop are left for a later call. The copied length is limited to
// the 64 bytes of the local buffer.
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

// Division 500 at 500,000 us per quarter: ticks are milliseconds.
const SmfTrack kConductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
// Times are counted from the start of the song. The system exclusive is in file form: the 0x05
// after 0xF0 is the number of bytes that follow and is not sent to the output.
const SmfTrack kMelody = {{0, {0xC0, 5}},         {50, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                          {100, {0x90, 60, 100}}, {700, {0x80, 60, 0}},
                          {800, {0x90, 62, 100}}, {1500, {0x80, 62, 0}}};
// The text event at 1500 is for the file alone, so songAt() has no entry for it.
const SmfTrack kDrums = {
    {600, {0x99, 36, 100}}, {650, {0x89, 36, 0}}, {1500, {0xFF, 0x01, 0x01, 'x'}}};

// What the song sends, played from position 0 at `base`.
std::vector<Sent> songAt(uint32_t base, uint32_t upTo = UINT32_MAX) {
    // Written out by hand as the merge of both tracks by time, so that the test does not lean on
    // the player's own merging. The tempo and text events are missing because they are not MIDI
    // messages to send.
    std::vector<Sent> all = {{0, {0xC0, 5}},         {50, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}},
                             {100, {0x90, 60, 100}}, {600, {0x99, 36, 100}},
                             {650, {0x89, 36, 0}},   {700, {0x80, 60, 0}},
                             {800, {0x90, 62, 100}}, {1500, {0x80, 62, 0}}};
    std::vector<Sent> out;
    // The limit is inclusive and compares song time, before the base is added: songAt(10000, 620)
    // gives four messages, the last one at 10600.
    for (auto &s : all)
        if (s.time <= upTo) out.push_back({base + s.time, s.bytes});
    return out;
}

// Gives each test a virtual clock, a modelled synthesizer and a song file. The tests reach the
// device through command strings and check the result in the model's record. They use the alias
// myseq throughout, because that is the one TearDown closes.
class Mci : public ::testing::Test {
  protected:
    // The clock starts at 10000 rather than 0, so a test that confused clock time with song
    // position would show it. The hardware synthesizer is what lets "open sequencer" find an
    // output.
    void SetUp() override {
        kwos_sim_clock_install(10000);
        kwos_sim_rtmidi_install();
        kwos_sim_rtmidi_add_class(1, "Hardware");
        kwos_sim_rtmidi_add_class(2, "Application");
        kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
        // mkdtemp replaces the X characters in place, so it needs a writable string. The blanks in
        // the directory and file names are deliberate: they make the load commands depend on
        // quoting.
        std::string pattern = (fs::temp_directory_path() / "kw mci XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        song_ = dir_ + "/a song.mid";
        const auto image = kw::test::smfImage(1, 500, {kConductor, kMelody, kDrums});
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test loads it.
        std::ofstream(song_, std::ios::binary)
            .write(reinterpret_cast<const char *>(image.data()),
                   static_cast<std::streamsize>(image.size()));
    }
    // The device is closed while the model and the clock it works with are still installed. The
    // answer is not checked, since a test may have closed the alias itself or have failed to open
    // it.
    void TearDown() override {
        send("close myseq");
        kwos_sim_clock_release();
        kwos_sim_rtmidi_uninstall();
        kwos_sim_clock_uninstall();
        fs::remove_all(dir_);
    }
    static uint32_t send(const std::string &command) {
        return kwos_mci_send_string(command.c_str(), nullptr, 0, 0, 0);
    }
    // The buffer starts as "junk" so that a command which fails without touching it is noticed: an
    // expected empty reply means that the call itself cleared the buffer.
    static std::string ask(const std::string &command, uint32_t *rc = nullptr) {
        char reply[32] = "junk";
        const uint32_t r = kwos_mci_send_string(command.c_str(), reply, sizeof reply, 0, 0);
        if (rc) *rc = r;
        return reply;
    }
    static kwos_sim_rtmidi_state state() {
        kwos_sim_rtmidi_state s;
        kwos_sim_rtmidi_get_state(&s);
        return s;
    }
    // Without the quotes the path would fall apart at its blanks, and the second word would be
    // refused as an unknown keyword.
    std::string quoted() const { return "\"" + song_ + "\""; }
    // Returns void because the ASSERT macros leave the function with a plain return. With the time
    // format set to milliseconds, positions and lengths can be compared directly with the times in
    // the tracks. Clearing the record keeps whatever opening and loading sent out of the later
    // comparisons.
    void openAndLoad() {
        ASSERT_EQ(send("open sequencer alias myseq wait"), 0u);
        ASSERT_EQ(send("set myseq time format milliseconds wait"), 0u);
        ASSERT_EQ(send("load myseq " + quoted() + " wait"), 0u);
        kwos_sim_rtmidi_clear_record();
    }

    std::string dir_, song_;
};

TEST_F(Mci, CommandErrors) {
    EXPECT_EQ(kwos_mci_send_string(nullptr, nullptr, 0, 0, 0), KWOS_MCIERR_NO_COMMAND);
    std::ofstream(dir_ + "/text.mid") << "not a MIDI file at all";
    // The rows run in order against one device and depend on it. Those before the successful open
    // find no alias; those after it find an open device without a file, which is why play answers
    // NO_FILE. The rows in mixed case show that commands, keywords and aliases ignore case, so
    // MySeq is a duplicate of myseq.
    const struct {
        const char *command;
        uint32_t rc;
    } cases[] = {
        {"", KWOS_MCIERR_NO_COMMAND},
        {" \t ", KWOS_MCIERR_NO_COMMAND},
        {"dance myseq", KWOS_MCIERR_UNKNOWN_COMMAND},
        {"open", KWOS_MCIERR_MISSING_PARAMETER},
        {"open cdaudio alias x wait", KWOS_MCIERR_UNKNOWN_DEVICE},
        {"open sequencer alias", KWOS_MCIERR_MISSING_PARAMETER},
        {"open sequencer shareable", KWOS_MCIERR_UNKNOWN_KEYWORD},
        {"play nosuch", KWOS_MCIERR_UNKNOWN_ALIAS},
        {"close nosuch wait", KWOS_MCIERR_UNKNOWN_ALIAS},
        {"open sequencer alias myseq wait", 0},
        {"OPEN Sequencer ALIAS MySeq", KWOS_MCIERR_DUPLICATE_ALIAS},
        {"set myseq", KWOS_MCIERR_MISSING_PARAMETER},
        {"set myseq time format frames", KWOS_MCIERR_UNKNOWN_KEYWORD},
        {"set myseq time", KWOS_MCIERR_MISSING_PARAMETER},
        {"status myseq", KWOS_MCIERR_MISSING_PARAMETER},
        {"status myseq volume", KWOS_MCIERR_UNKNOWN_KEYWORD},
        {"status myseq mode position", KWOS_MCIERR_UNKNOWN_KEYWORD},
        {"stop myseq loudly", KWOS_MCIERR_UNKNOWN_KEYWORD},
        {"play myseq", KWOS_MCIERR_NO_FILE},
        {"load myseq", KWOS_MCIERR_MISSING_PARAMETER},
        {"load myseq \"unterminated wait", KWOS_MCIERR_BAD_QUOTES},
        {"load myseq \"a\"b wait", KWOS_MCIERR_BAD_QUOTES},
        {"load myseq /no/such/file.mid wait", KWOS_MCIERR_FILE_UNREADABLE},
        {"load myseq a song.mid wait", KWOS_MCIERR_UNKNOWN_KEYWORD},  // unquoted: two words
        {"Stop MYSEQ Wait", 0},
        {"set MySeq TIME FORMAT MS wait", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(send(c.command), c.rc) << c.command;
    // This file can be read but holds no MIDI data, which is told apart from the missing file in
    // the table. The failed loads leave the device open and without a song, hence "not ready".
    EXPECT_EQ(send("load myseq \"" + dir_ + "/text.mid\" wait"), KWOS_MCIERR_INVALID_FILE);
    EXPECT_EQ(ask("status myseq mode wait"), "not ready");
}

TEST_F(Mci, NoOutputMeansTheSequencerCannotOpen) {
    kwos_sim_rtmidi_install();  // a model without any instance
    kwos_sim_rtmidi_add_class(1, "Hardware");
    kwos_sim_rtmidi_add_class(2, "Application");
    kwos_sim_rtmidi_add_instance(1, "Plain port", 0);  // not a device or synthesizer
    EXPECT_EQ(send("open sequencer alias myseq wait"), KWOS_MCIERR_NO_OUTPUT);
    // A failed open must not leave the alias behind, so no device answers and the reply is empty.
    EXPECT_EQ(ask("status myseq mode"), "");
    kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);
    // The synthesizer just added would do as an output, but creating the device's own instance is
    // made to fail. The answer therefore differs from the one for no output at all, and the
    // synthesizer must not be left enabled.
    kwos_sim_rtmidi_fail(KWOS_SIM_RTMIDI_CREATE, 1, KWOS_RTMIDI_E_RESOURCE);
    EXPECT_EQ(send("open sequencer alias myseq wait"), KWOS_MCIERR_OUTPUT_FAILED);
    EXPECT_EQ(state().enabledInstances, 0u);

    kwos_sim_rtmidi_uninstall();
    // With the model gone, the command reaches the real service. The answer can be foretold just
    // where the machine has no sequencer device.
    if (!fs::exists("/dev/snd/seq")) {
        EXPECT_EQ(send("open sequencer alias myseq wait"), KWOS_MCIERR_NO_OUTPUT);
    }
}

TEST_F(Mci, PlaysTheFileToTheFirstOutputAtItsTimes) {
    openAndLoad();
    EXPECT_EQ(ask("status myseq mode wait"), "stopped");
    EXPECT_EQ(ask("status myseq length wait"), "1500");
    EXPECT_EQ(ask("status myseq time format"), "milliseconds");
    // Exact times can be expected because the virtual clock stands still between this reading and
    // the start of playing.
    const uint32_t t0 = kwos_clock_now_ms();
    ASSERT_EQ(send("play myseq wait"), 0u);
    EXPECT_EQ(sentMessages(), songAt(t0));
    EXPECT_EQ(ask("status myseq mode wait"), "stopped");
    EXPECT_EQ(ask("status myseq position wait"), "1500");

    // Playing again from the end starts over; without wait the call returns
    // at once and the device plays on by itself.
    kwos_sim_rtmidi_clear_record();
    const uint32_t t1 = kwos_clock_now_ms();
    ASSERT_EQ(send("play myseq"), 0u);
    // The limit is in real time, since the virtual clock is moved by the playing itself. If the
    // device got stuck, the loop would end and the comparison after it would fail instead of
    // hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ask("status myseq mode") == "playing" && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(sentMessages(), songAt(t1));

    // An open device holds one application instance with one link to the synthesizer. Close has to
    // take both away and disable the synthesizer again.
    const auto s = state();
    EXPECT_EQ(s.applicationInstances, 1u);
    EXPECT_EQ(s.links, 1u);
    EXPECT_EQ(send("close myseq wait"), 0u);
    EXPECT_EQ(state().applicationInstances, 0u);
    EXPECT_EQ(state().links, 0u);
    EXPECT_EQ(state().enabledInstances, 0u);
    EXPECT_EQ(send("status myseq mode"), KWOS_MCIERR_UNKNOWN_ALIAS);
}

TEST_F(Mci, StopInTheMiddleSilencesAndKeepsThePosition) {
    openAndLoad();
    const uint32_t t0 = kwos_clock_now_ms();
    // Position 620 lies between the drum's note-on at 600 and its note-off at 650. Two notes, 36
    // and 60, are sounding when the stop arrives.
    kwos_sim_clock_hold_from(t0 + 620);
    ASSERT_EQ(send("play myseq"), 0u);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kwos_sim_clock_held() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(kwos_sim_clock_held(), 1u);
    EXPECT_EQ(ask("status myseq mode"), "playing");
    const uint32_t pos = static_cast<uint32_t>(std::stoul(ask("status myseq position")));
    // The next message is due at 650, so the held thread cannot have waited past that position.
    EXPECT_GE(pos, 620u);
    EXPECT_LE(pos, 650u);

    // The stop tells the playing thread to end, then waits for it to end:
    // once the stopping thread sleeps, the playing one may go on and find
    // the stop at once.
    bool asleep = false;
    std::thread stopper =
        kw::test::startBlockingCall([] { EXPECT_EQ(send("stop myseq wait"), 0u); }, asleep);
    // If the clock were released before the stop had taken effect, the playing thread could still
    // send the note-off at 650, and the record would no longer match songAt(t0, 620).
    EXPECT_TRUE(asleep);
    kwos_sim_clock_release();
    stopper.join();

    auto want = songAt(t0, 620);
    const auto got = sentMessages();
    // The 16 extra messages are one "all notes off" (controller 123) for each MIDI channel;
    // channel 9 gets B9 7B 00. The loop below compares their bytes but not their times, because
    // the clock is free to move after the release.
    ASSERT_EQ(got.size(), want.size() + 16);
    EXPECT_EQ(
        std::vector<Sent>(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(want.size())),
        want);
    for (uint32_t ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(got[want.size() + ch].bytes, (std::vector<uint8_t>{uint8_t(0xB0 | ch), 123, 0}));
    }
    EXPECT_EQ(ask("status myseq mode"), "stopped");
    const uint32_t stoppedAt = static_cast<uint32_t>(std::stoul(ask("status myseq position")));
    EXPECT_GE(stoppedAt, 620u);
    EXPECT_LT(stoppedAt, 700u);

    // Play goes on from there.
    kwos_sim_rtmidi_clear_record();
    const uint32_t t1 = kwos_clock_now_ms();
    ASSERT_EQ(send("play myseq wait"), 0u);
    std::vector<Sent> rest;
    // A message due exactly at the stop position has not been sent yet, so it belongs to the rest.
    // Stopped at 650, the drum's note-off goes out at t1 and the melody's at t1 + 50. The program
    // change and the system exclusive are not repeated.
    for (auto s : songAt(0))
        if (s.time >= stoppedAt) rest.push_back({t1 + s.time - stoppedAt, s.bytes});
    EXPECT_EQ(sentMessages(), rest);
}

// A position asked while a stop ends the playing never lies past the one the
// device keeps once stopped, however the clock moves meanwhile.
TEST_F(Mci, PositionDoesNotFallBackWhenAStopEndsPlaying) {
    openAndLoad();
    // The outcome depends on how three threads interleave, so one round would prove little.
    for (int round = 0; round < 100; ++round) {
        ASSERT_EQ(send("load myseq " + quoted() + " wait"), 0u);  // back to 0
        kwos_sim_clock_hold_from(kwos_clock_now_ms() + 120);
        ASSERT_EQ(send("play myseq"), 0u);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (kwos_sim_clock_held() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(kwos_sim_clock_held(), 1u);

        std::atomic<bool> stopped{false};
        // Filled by the poller alone and read after it has been joined, so it needs no lock.
        std::vector<uint32_t> seen;
        std::thread poller([&] {
            // Until a little after the stop has returned.
            for (int after = 0; after < 20;) {
                seen.push_back(static_cast<uint32_t>(std::stoul(ask("status myseq position"))));
                // Twenty more readings follow the return of the stop, so the kept position is
                // compared with those taken while playing was ending.
                if (stopped.load()) ++after;
            }
        });
        std::thread stopper([&] {
            EXPECT_EQ(send("stop myseq wait"), 0u);
            stopped.store(true);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // the stop is under way
        // From here this thread pushes the clock on by 1 ms at a time until the stop returns. A
        // position worked out from the running clock could then overtake the one the device keeps:
        // readings of 123 and then 121 would fail below, while equal ones pass.
        kwos_sim_clock_release();
        while (!stopped.load()) kwos_sim_clock_advance(1);
        stopper.join();
        poller.join();
        for (size_t i = 1; i < seen.size(); ++i)
            ASSERT_GE(seen[i], seen[i - 1]) << "round " << round << ", reading " << i;
    }
}

TEST_F(Mci, RepliesAreCutToTheBuffer) {
    openAndLoad();
    // Room for three characters and the terminator, so "stopped" comes back as "sto" and the call
    // still succeeds.
    char reply[4] = "xyz";
    EXPECT_EQ(kwos_mci_send_string("status myseq mode", reply, sizeof reply, 0, 0), 0u);
    EXPECT_STREQ(reply, "sto");
    EXPECT_EQ(kwos_mci_send_string("stop myseq", reply, sizeof reply, 0, 0), 0u);
    EXPECT_STREQ(reply, "");  // no reply for other commands
    // A caller that wants no reply may pass no buffer, even for a command that has one.
    EXPECT_EQ(kwos_mci_send_string("status myseq mode", nullptr, 0, 0, 0), 0u);
}

}  // namespace
