// The RTMIDI player's playback thread against the model on the virtual clock:
// grouping of channel messages per output and time, System Exclusive sends,
// the chase in groups, the resets, and a stop in the middle of a group's wait.
#include <thread>

#include "kwos_sim.h"
#include "rtmidi_fixture.h"

namespace kw::test {
namespace {

using Bytes = std::vector<uint8_t>;

// The fields follow the order of SongBuilder::add, so a row can leave off its tail: track 0, no
// port of its own, and not marked.
struct Ev {
    uint32_t rTime;
    uint8_t status;
    Bytes data;
    int16_t track = 0;
    int32_t port = -1;
    uint32_t flags = 0;
};

class RtmidiPlayback : public RtmidiPlayerTest {
  protected:
    // Plays `events` from `startPos` to the end with `outputs` hardware
    // instances named A, B, ...; returns each send call between the resets as
    // "<ms after the walk began> <output> x<count>" or "... sysex <bytes>".
    std::vector<std::string> play(const std::vector<Ev> &events, uint32_t startPos = 0,
                                  uint32_t outputs = 1) {
        // Outputs are added in the order A, B, ..., and automatic selection takes them in that
        // order, so port 0 is A and port 1 is B.
        for (uint32_t i = 0; i < outputs; ++i)
            hardware(std::string(1, static_cast<char>('A' + i)).c_str());
        std::string info;
        EXPECT_EQ(plugin.initWith({}, info), 0) << info;
        SongBuilder song;
        // Track 1 is muted for every song, so a test silences an event just by putting it on that
        // track.
        song.mute(1);
        for (const Ev &e : events) song.add(e.rTime, e.status, e.data, e.track, e.port, e.flags);
        EXPECT_TRUE(plugin.playToEnd(song.song(), startPos));
        // All calls are kept in the member, since the returned lines leave out the resets and some
        // tests need to inspect those.
        calls = sendCalls();
        std::vector<std::string> out;
        // Each output must have received a start reset and an end reset; with fewer calls the
        // slicing below would make no sense.
        if (calls.size() < 2 * outputs) {
            ADD_FAILURE() << "no resets";
            return out;
        }
        // The walk begins 100 ms after the first reset, so subtracting this makes a note of 500 ms
        // print as 500 when startPos is 0.
        const uint32_t walkStart = calls.front().time + 100;
        // One reset per output is skipped at either end: with two outputs and five calls, only
        // call 2 is reported. Adding on the left avoids an unsigned subtraction.
        for (size_t i = outputs; i + outputs < calls.size(); ++i) {
            const SendCall &c = calls[i];
            // The cast to signed makes a send before the walk's start print as a negative number
            // instead of a huge one.
            std::string line = std::to_string(static_cast<int32_t>(c.time - walkStart)) + " " +
                               names[c.destination];
            line +=
                c.sysex ? " sysex " + hex(c.messages[0]) : " x" + std::to_string(c.messages.size());
            out.push_back(line);
        }
        return out;
    }

    std::vector<SendCall> calls;
};

// The port comes before the track here, the reverse of Ev, because more cases set a port.
Ev note(uint32_t t, uint8_t key, int32_t port = -1, int16_t track = 0) {
    return {t, 0x90, {key, 100}, track, port};
}

// Keys rise from 40 so that each note differs; 40 notes reach key 79, well within the 127 that a
// data byte allows.
std::vector<Ev> chord(uint32_t t, int n) {
    std::vector<Ev> v;
    for (int i = 0; i < n; ++i) v.push_back(note(t, static_cast<uint8_t>(40 + i)));
    return v;
}

std::vector<Ev> operator+(std::vector<Ev> a, const std::vector<Ev> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct GroupCase {
    const char *name;
    std::vector<Ev> events;
    uint32_t startPos;
    uint32_t outputs;
    std::vector<std::string> want;
};

// A group holds at most 32 messages and ends when the output or the time changes, or a System
// Exclusive event comes. Ports wrap around the outputs: of two, port 3 goes to B and port 2 to A,
// and -1 also goes to A.
TEST_F(RtmidiPlayback, GroupsChannelMessagesPerOutputAndTime) {
    const uint32_t marked = MIDI_EV_PLAY;
    // In the chase case the 35 unmarked notes and the marked meta event are not sent. The marked
    // messages give A one, B two, the System Exclusive and A one more, all at 0 ms; the note at
    // 1000 also prints 0 because the walk starts there.
    const GroupCase cases[] = {
        {"a chord of 40 notes goes out as 32 + 8 at one time",
         chord(500, 40),
         0,
         1,
         {"500 A x32", "500 A x8"}},
        {"two notes of one time on different outputs make two groups",
         {note(300, 60, 0), note(300, 64, 1)},
         0,
         2,
         {"300 A x1", "300 B x1"}},
        {"muted-track and meta events inside a chord do not split it",
         {note(200, 60),
          note(200, 61, -1, 1),
          {200, 0xFF, {1, 2}},
          note(200, 62),
          note(400, 63),
          note(9000, 64, -1, 1)},
         0,
         1,
         {"200 A x2", "400 A x1"}},
        {"a new time starts a new group",
         {note(100, 60), note(101, 61), note(101, 62)},
         0,
         1,
         {"100 A x1", "101 A x2"}},
        {"System Exclusive flushes the group at its time, then goes at its own",
         {note(100, 60),
          note(100, 61),
          {150, 0xF0, {0x7E, 0x7F, 0xF7}},
          note(150, 62),
          {200, 0xF7, {1, 2, 3}}},
         0,
         1,
         {"100 A x2", "150 A sysex F0 7E 7F F7", "150 A x1", "200 A sysex 01 02 03"}},
        {"events of the port they name: port 3 of two outputs is the second",
         {note(10, 60, 3), note(10, 61, 2), note(10, 62, -1)},
         0,
         2,
         {"10 B x1", "10 A x2"}},
        {"a song without events sends only the resets", {}, 0, 1, {}},
        {"the chase sends marked events in groups without waiting",
         chord(0, 35) + std::vector<Ev>{{5, 0xB0, {7, 90}, 0, 0, marked},
                                        {6, 0xB0, {7, 91}, 0, 1, marked},
                                        {7, 0xC0, {5}, 0, 1, marked},
                                        {8, 0xFF, {0x51, 3}, 0, 0, marked},
                                        {9, 0xF0, {0x41, 0xF7}, 0, 0, marked},
                                        {10, 0xB0, {10, 64}, 0, 0, marked},
                                        note(1000, 70, 0)},
         1000,
         2,
         {"0 A x1", "0 B x2", "0 A sysex F0 41 F7", "0 A x1", "0 A x1"}},
    };
    for (const GroupCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(play(c.events, c.startPos, c.outputs), c.want);
        // Each case adds its own outputs and initializes the player, so the model and module are
        // rebuilt in between. The last SetUp leaves a state for the framework's own TearDown.
        TearDown();
        SetUp();
    }
}

TEST_F(RtmidiPlayback, ChaseGroupsUpToThirtyTwoMarkedMessages) {
    std::vector<Ev> events;
    // All 35 lie before the start position of 100, so they go out with no waiting: 32 fill one
    // group and 3 remain.
    for (int i = 0; i < 35; ++i)
        events.push_back({static_cast<uint32_t>(i), 0xB0, {7, 1}, 0, -1, MIDI_EV_PLAY});
    events.push_back({50, 0xB0, {7, 2}});  // not marked: not chased
    EXPECT_EQ(play(events, 100), (std::vector<std::string>{"0 A x32", "0 A x3"}));
}

TEST_F(RtmidiPlayback, ResetsGoOutAsOneGroupPerOutputAndTheTimerRunsBetween) {
    play({note(20, 60)}, 0, 2);
    // Two start resets, one note and two end resets; index 2 is the note, which the loop below
    // leaves out.
    ASSERT_EQ(calls.size(), 5u);
    for (size_t i : {0, 1, 3, 4}) {
        ASSERT_EQ(calls[i].messages.size(), 32u) << i;
        // Each channel sends controller 121 (79 hex) and then 120 (78 hex), so the 32nd message is
        // controller 120 on channel 16, BF 78 00.
        EXPECT_EQ(hex(calls[i].messages[0]), "B0 79 00");
        EXPECT_EQ(hex(calls[i].messages[1]), "B0 78 00");
        EXPECT_EQ(hex(calls[i].messages[31]), "BF 78 00");
    }
    EXPECT_EQ(names[calls[0].destination], "A");
    EXPECT_EQ(names[calls[1].destination], "B");
    EXPECT_EQ(calls[4].time, calls[2].time) << "the end reset follows at once";
    std::string log = callLog();
    EXPECT_LT(log.find("timer_control 1"), log.find("timer_control 2"));
    EXPECT_EQ(modelState().timerRunning, 0u);
}

TEST_F(RtmidiPlayback, ResetMessageGoesOutAsSystemExclusiveWithItsF0) {
    hardware("A");
    // The caller gives the message without F0. It ends at F7, so the 0x55 behind it must not be
    // sent.
    const uint8_t reset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x55};
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info, reset), 0);
    SongBuilder song;
    song.add(0, 0x90, {60, 1});
    ASSERT_TRUE(plugin.playToEnd(song.song(), 0));
    calls = sendCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(calls[0].sysex);
    EXPECT_EQ(hex(calls[0].messages[0]), "F0 7E 7F 09 01 F7");
    // The 100 ms pause follows a System Exclusive reset just as it follows the controller reset.
    EXPECT_EQ(calls[1].time, calls[0].time + 100);
    EXPECT_EQ(calls[2].messages.size(), 32u) << "the end reset is the controller reset";
}

// Stop while the walk waits for a group: the group still goes out (at once),
// the record gathered after it is dropped, and the end reset follows.
TEST_F(RtmidiPlayback, StopDuringAGroupWaitSendsThatGroupAndDropsLaterRecords) {
    hardware("A");
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info), 0);
    SongBuilder song;
    song.add(1000, 0x90, {60, 100});
    MIDIEvent *last = song.add(1000, 0x90, {64, 100});
    MIDIEvent *next = song.add(2000, 0x90, {67, 100});
    song.add(3000, 0x90, {72, 100});
    // Hold the first wait that begins 500 ms into the walk.
    kwos_sim_clock_hold_from(10000 + 100 + 500);
    ASSERT_EQ(plugin.start(song.song(), 0), 0);
    // The deadline runs on the real clock, because the virtual one stands still while it is held.
    auto until = [](auto done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return done();
    };
    // One held sleeper means that the playback thread is waiting for the group of 1000 ms.
    ASSERT_TRUE(until([] { return kwos_sim_clock_held() == 1; }));
    // The group of 1000 ms waits while the walk already stands at the 2000 ms note.
    EXPECT_EQ(plugin.event(), last);
    (void)next;
    // PlayStop sleeps on the held clock itself, so calling it from this thread would never get to
    // the release below.
    std::thread stopper([&] { plugin.stop(); });
    // PlayStop has cleared the run flag once it sleeps on the held clock too.
    ASSERT_TRUE(until([] { return kwos_sim_clock_held() == 2; }));
    // Releasing before both are held could let the walk carry on as if nothing had stopped it.
    kwos_sim_clock_release();
    stopper.join();
    EXPECT_EQ(plugin.isPlaying(), 0);
    calls = sendCalls();
    // Start reset, the waiting group and end reset; the notes of 2000 and 3000 ms never appear.
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(calls[1].messages.size(), 2u);
    EXPECT_EQ(hex(calls[1].messages[0]), "90 3C 64");
    EXPECT_EQ(hex(calls[1].messages[1]), "90 40 64");
    // The group was due at 11100 on the virtual clock, so an earlier time proves that the stop cut
    // its wait short.
    EXPECT_LT(calls[1].time, 10000u + 100 + 1000) << "sent before its time, at once";
    EXPECT_EQ(calls[2].messages.size(), 32u);
}

}  // namespace
}  // namespace kw::test
