// Marking for a start position: the chase rules on small lists, and the
// linear pass against the literal backward walk on random lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "midilib/random_song.h"
#include "midilib/reference_walks.h"
#include "midilib/song_fixture.h"
#include "support/smf_bytes.h"

namespace kw::test {
namespace {

struct Marking {
    const char *name;
    std::vector<Ev> events;  // in time order; track 1 is muted
    uint32_t start;
    std::vector<int> marked;  // positions of the marked events
    int32_t result;
};

std::vector<int> markedOf(const Song &s) {
    std::vector<int> v;
    int i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i)
        if (e->flags & MIDI_EV_PLAY) v.push_back(i);
    return v;
}

TEST(MIDIRescan, Marking) {
    const Ev tempo{0, 0, 0xFF, 0x51, {0x07, 0xA1, 0x20}};
    // clang-format off
    const Marking rows[] = {
        {"start 0 marks every non-meta event and the port events",
         {tempo, {0, 0, 0xFF, 0x21, {1}}, {0, 0, 0x90, 0, {60, 1}}, {0, 5, 0xFF, 0x01, {'a'}},
          {0, 9, 0x80, 0, {60, 0}}, {1, 9, 0x90, 0, {62, 1}}},
         0, {1, 2, 4}, 1},
        {"controller 7 keeps its last value, controller 0 all",
         {{0, 0, 0xB0, 0, {7, 1}}, {0, 10, 0xB0, 0, {7, 2}}, {0, 20, 0xB0, 0, {7, 3}},
          {0, 0, 0xB0, 0, {0, 1}}, {0, 10, 0xB0, 0, {0, 2}}},
         30, {2, 3, 4}, 0},
        {"pitch bend keeps its last value per status",
         {{0, 0, 0xE0, 0, {0, 1}}, {0, 5, 0xE1, 0, {0, 1}}, {0, 10, 0xE0, 0, {0, 2}}},
         30, {1, 2}, 0},
        {"a sounding note is chased with its start, an ended one is not",
         {{0, 0, 0x90, 0, {60, 1}}, {0, 0, 0x90, 0, {61, 1}}, {0, 40, 0x80, 0, {61, 0}},
          {0, 100, 0x80, 0, {60, 0}}},
         50, {0, 3}, 1},
        {"programs and system exclusive before the start are all sent",
         {{0, 0, 0xC0, 0, {1}}, {0, 1, 0xC0, 0, {2}}, {0, 2, 0xD0, 0, {3}}, {0, 3, 0xA0, 0, {60, 3}},
          {0, 4, 0xF0, 0, {0x7E, 0xF7}}, {0, 5, 0xF0, 0, {0x7D, 0xF7}}},
         10, {0, 1, 2, 4, 5}, 0},
        {"channel pressure keeps its last value per status and port",
         {{0, 0, 0xD0, 0, {10}}, {0, 5, 0xD1, 0, {20}}, {0, 10, 0xD0, 0, {30}},
          {2, 12, 0xFF, 0x21, {1}}, {2, 15, 0xD0, 0, {40}}, {0, 20, 0xD0, 0, {50}}},
         30, {1, 3, 4, 5}, 1},
        {"a note ending exactly at the start is not struck again",
         {{0, 0, 0x90, 0, {60, 1}}, {0, 0, 0x90, 0, {62, 1}}, {0, 0, 0x91, 0, {64, 1}},
          {0, 50, 0x80, 0, {60, 0}}, {0, 50, 0x91, 0, {64, 0}}, {0, 51, 0x80, 0, {62, 0}}},
         50, {1, 3, 4, 5}, 1},
        {"a note starting and ending at the start is sent",
         {{0, 0, 0x90, 0, {60, 1}}, {0, 50, 0x90, 0, {62, 1}}, {0, 50, 0x80, 0, {62, 0}},
          {0, 60, 0x80, 0, {60, 0}}},
         50, {0, 1, 2, 3}, 1},
        {"the bank select before a program change after the start",
         {{0, 0, 0xB0, 0, {0, 5}}, {0, 20, 0xC0, 0, {3}}}, 10, {0, 1}, 1},
        {"the bank select before a program change exactly at the start",
         {{0, 0, 0xB0, 0, {0, 5}}, {0, 10, 0xC0, 0, {3}}}, 10, {0, 1}, 1},
        {"tempo and text events are never marked; nothing at or after the start",
         {tempo, {0, 1, 0xFF, 0x01, {'a'}}, {0, 2, 0x90, 0, {60, 1}}}, 30, {}, 0},
        {"muted tracks are never marked", {{1, 0, 0xFF, 0x21, {1}}, {1, 40, 0x90, 0, {60, 1}}}, 30,
         {}, 0},
        // An event of a muted track stops the walk back like any unmarked one,
        // so two values of one controller stay marked.
        {"a muted event stops the walk back",
         {{0, 0, 0xB0, 0, {7, 1}}, {1, 5, 0xB0, 0, {7, 2}}, {0, 10, 0xB0, 0, {7, 3}}}, 30, {0, 2},
         0},
        {"the walk compares status and port, not track",
         {{0, 0, 0xB0, 0, {7, 1}}, {2, 5, 0xB0, 0, {7, 2}}, {0, 10, 0xB0, 0, {10, 3}}}, 30, {1, 2},
         0},
        {"a controller without its number is marked but chases nothing",
         {{0, 0, 0xB0, 0, {7, 1}}, {0, 5, 0xB0, 0, {}}, {0, 10, 0xB0, 0, {7, 3}}}, 30, {1, 2}, 0},
    };
    // clang-format on
    for (const Marking &r : rows) {
        SCOPED_TRACE(r.name);
        Song s;
        s.setTracks(3);
        s.tracks[1].mute = 1;
        for (const Ev &e : r.events) s.add(e.track, e.mTime, e.status, e.data, e.type);
        MIDIIndex(&s);
        for (MIDIEvent *e = s.first; e; e = e->next) e->flags = MIDI_EV_PLAY | 0x80000000u;
        EXPECT_EQ(MIDIRescan(&s, r.start), r.result);
        EXPECT_EQ(markedOf(s), r.marked);
        // Only the play bit is the marking's.
        for (const MIDIEvent *e = s.first; e; e = e->next) EXPECT_TRUE(e->flags & 0x80000000u);
    }
}

// A scale of quarter notes read from its file and started on the bar line of
// the second measure: the note that ends there is not struck again, neither
// the melody's nor the drum's (its end a note-on of velocity 0), while the
// chord held across the bar line is; of the channel pressure before the
// start only its last value is sent.
TEST(MIDIRescan, StartOnABarLine) {
    SmfTrack melody = {tempoEvent(0, 500000), timeSigEvent(0, 4, 2)};
    const uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
    for (uint32_t i = 0; i < 8; ++i) {
        melody.push_back({i * 96, {0x90, scale[i], 100}});
        melody.push_back({i * 96 + 8, {0xD0, uint8_t(10 + i)}});
        melody.push_back({i * 96 + 96, {0x80, scale[i], 64}});
    }
    std::stable_sort(melody.begin(), melody.end(),
                     [](const SmfEvent &a, const SmfEvent &b) { return a.tick < b.tick; });
    const SmfTrack drums = {{0, {0x99, 36, 100}},
                            {288, {0x99, 38, 100}},
                            {384, {0x99, 38, 0}},
                            {384, {0x99, 42, 90}},
                            {400, {0x99, 42, 0}}};
    const SmfTrack chord = {
        {0, {0x92, 48, 80}}, {0, {0x92, 52, 80}}, {96, {0x82, 52, 0}}, {480, {0x82, 48, 0}}};
    Song s;
    ASSERT_EQ(s.parse(smfImage(96, {melody, drums, chord})), 0);
    MIDISort(&s);
    ASSERT_EQ(MIDITime(&s), 0);
    MIDIIndex(&s);
    ASSERT_EQ(MIDIRescan(&s, 384), 1);
    std::vector<std::string> sent;
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        if (!(e->flags & MIDI_EV_PLAY) || e->mTime >= 384) continue;
        sent.push_back(std::to_string(e->mTime) + ":" + std::to_string(e->status) + ":" +
                       std::to_string(e->data[0]));
    }
    // Before the bar line: the chord's C (still held), the last pressure.
    EXPECT_EQ(sent, (std::vector<std::string>{"0:146:48", "296:208:13"}));
    for (const MIDIEvent *e = s.first; e; e = e->next)
        EXPECT_TRUE(e->mTime < 384 || (e->flags & MIDI_EV_PLAY)) << e->mTime;
}

TEST(MIDIRescan, EventsWithoutTrackEntryAreNeverMarked) {
    Song s;
    s.setTracks(1);
    MIDIEvent *e = s.add(0, 0, 0x90, {60, 1});
    e->track = 4;
    Song none;  // a zero-filled song
    EXPECT_EQ(MIDIRescan(&s, 0), 0);
    EXPECT_EQ(MIDIRescan(&none, 0), 0);
    EXPECT_EQ(e->flags, 0u);
}

// The linear pass must agree with the literal walk on every list, also when
// events were changed after indexing (partners that are chased values, ports
// rewritten) and when the list is not in time order.
TEST(MIDIRescan, MatchesTheBackwardWalk) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        Song s;
        const int tracks = 1 + round % 4;
        fillRandomSong(s, rng, {250, tracks, 60, round % 4 != 0});
        for (int t = 0; t < tracks; ++t) s.tracks[t].mute = rng() % 4 == 0;
        MIDIIndex(&s);
        std::vector<MIDIEvent *> v = s.list();
        if (round % 3 == 0) {
            for (int k = 0; k < 20; ++k) {
                MIDIEvent *a = v[rng() % v.size()], *b = v[rng() % v.size()];
                a->partner = b;
                if (b->length >= 1 && (b->status & 0xF0) == 0xB0) b->data[0] = 7;
                // Ports no port event gives are kept apart as well.
                static const int32_t ports[] = {-1, 0, 1, 300, -5, INT32_MIN, INT32_MAX};
                a->port = ports[rng() % 7];
            }
        }
        if (round % 7 == 0) v[rng() % v.size()]->track = -1;
        if (round % 5 == 1) {
            // Events added after indexing: the index array no longer matches.
            for (int k = 0; k < 3; ++k) v.push_back(s.add(0, rng() % 60, 0xB0, {7, 1}));
        }
        for (MIDIEvent *e : v) e->flags = rng() & 0x3u;
        const uint32_t start = rng() % 70;
        std::vector<uint32_t> before;
        for (MIDIEvent *e : v) before.push_back(e->flags);
        int32_t want = reference::rescan(s, start);
        std::vector<uint32_t> wantFlags;
        for (MIDIEvent *e : v) wantFlags.push_back(e->flags);
        for (size_t i = 0; i < v.size(); ++i) v[i]->flags = before[i];
        ASSERT_EQ(MIDIRescan(&s, start), want) << "round " << round;
        std::vector<uint32_t> got;
        for (MIDIEvent *e : v) got.push_back(e->flags);
        ASSERT_EQ(got, wantFlags) << "round " << round;
    }
}

}  // namespace
}  // namespace kw::test
