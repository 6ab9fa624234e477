// Sorting and indexing: the rules on small lists, and the merge sort and the
// one-pass index against their literal forms on random lists.
#include <gtest/gtest.h>

#include "midilib/random_song.h"
#include "midilib/reference_walks.h"
#include "midilib/song_fixture.h"

namespace kw::test {
namespace {

// Follows `next` from `first` while checking that each event's `prev` names the event just
// visited, so a sort that repaired only the forward links fails here.
bool wellLinked(const MIDISong &s) {
    const MIDIEvent *prev = nullptr;
    uint32_t n = 0;
    for (const MIDIEvent *e = s.first; e; prev = e, e = e->next, ++n)
        if (e->prev != prev) return false;
    // Once the loop ends, `prev` is the final event reached, or null for an empty list, so an
    // empty song passes only with a null `last` and a count of 0.
    return s.last == prev && n == s.numEvents;
}

TEST(MIDISort, TimeThenTrackThenListOrder) {
    Song s;
    ASSERT_EQ(
        s.parse(cat({header(1, 2, 96),
                     track({0x00, 0x90, 60, 1, 0x00, 61, 1, 0x10, 62, 1, 0x00, 0xFF, 0x2F, 0x00}),
                     track({0x00, 0x91, 70, 1, 0x08, 71, 1, 0x00, 0xFF, 0x2F, 0x00})})),
        0);
    EXPECT_EQ(s.first->track, 0);  // file order until sorted
    // Key 62 lies at tick 16 yet stands third, ahead of track 1's events at ticks 0 and 8, so the
    // parsed list really needs sorting.
    EXPECT_EQ(s.first->next->next->data[0], 62);
    MIDISort(&s);
    std::vector<uint8_t> keys;
    for (const MIDIEvent *e = s.first; e; e = e->next) keys.push_back(e->data[0]);
    // Tick 0 holds 60 and 61 from track 0, then 70 from track 1; 71 follows at tick 8 and 62 at
    // tick 16. Five keys also show that the end-of-track events are not in the list.
    EXPECT_EQ(keys, (std::vector<uint8_t>{60, 61, 70, 71, 62}));
    EXPECT_TRUE(wellLinked(s));
}

TEST(MIDISort, MatchesStableSortOnAnyList) {
    // One generator with a fixed seed serves all shapes in turn, so adding or moving a shape
    // changes the random lists of those after it.
    std::mt19937 rng(7);
    struct Shape {
        const char *name;
        RandomSongShape shape;
        bool concatenateTracks;
    };
    const Shape shapes[] = {
        {"random order", {400, 4, 50, false}, false},
        {"one run per track, as read", {400, 5, 200, true}, true},
        {"all at one tick", {200, 3, 0, false}, false},
        {"one event", {1, 1, 10, false}, false},
        {"two events", {2, 2, 10, false}, false},
    };
    for (const Shape &sh : shapes) {
        SCOPED_TRACE(sh.name);
        for (int round = 0; round < 20; ++round) {
            Song s;
            fillRandomSong(s, rng, sh.shape);
            if (sh.concatenateTracks) {
                // File order: all of track 0, then track 1, ...
                std::vector<MIDIEvent *> v = s.list();
                // The sort must be stable: it groups events by track but keeps each track's own
                // order, leaving one stretch of the list per track.
                std::stable_sort(v.begin(), v.end(),
                                 [](auto *a, auto *b) { return a->track < b->track; });
                // Only the links are rewritten. The events stay the same, so `numEvents` still
                // holds; the outer links become null, and `first` and `last` must be set to match.
                for (size_t i = 0; i < v.size(); ++i) {
                    v[i]->prev = i ? v[i - 1] : nullptr;
                    v[i]->next = i + 1 < v.size() ? v[i + 1] : nullptr;
                }
                s.first = v.front();
                s.last = v.back();
            }
            // The expected order has to be taken before `MIDISort`, which relinks these same
            // events in place.
            std::vector<MIDIEvent *> want = reference::sortedOrder(s);
            MIDISort(&s);
            // The lists hold pointers, so swapping two events of equal tick and track fails even
            // if their contents are identical.
            EXPECT_EQ(s.list(), want);
            EXPECT_TRUE(wellLinked(s));
        }
    }
    // Reversed order: every event is a run of its own.
    Song rev;
    // The tick drops by one every two events while the track cycles through 0, 1, 2. Events 2 and
    // 3 share tick 999 with tracks 2 and 0, so ties on time need reordering as well.
    for (int i = 0; i < 100; ++i) rev.add(i % 3, static_cast<uint32_t>(1000 - i / 2), 0x90, {1, 1});
    std::vector<MIDIEvent *> want = reference::sortedOrder(rev);
    MIDISort(&rev);
    EXPECT_EQ(rev.list(), want);
    EXPECT_TRUE(wellLinked(rev));
}

TEST(MIDISort, NegativeTracksComeFirst) {
    Song s;
    MIDIEvent *a = s.add(1, 5, 0x90, {1, 1});
    MIDIEvent *b = s.add(0, 5, 0x90, {1, 1});
    // Both events are at tick 5, so the track decides. It has to compare as signed: -3 read as an
    // unsigned 16-bit number would be 65533 and sort after 1.
    b->track = -3;
    MIDISort(&s);
    EXPECT_EQ(s.list(), (std::vector<MIDIEvent *>{b, a}));
}

// The numbers in `pairs` are positions in `events`. Each event states its own partner, so one-way
// links can be expected: a second program change points back to the bank select, whose partner
// stays the first one.
struct Pairing {
    const char *name;
    std::vector<Ev> events;                  // one track, in time order
    std::vector<std::pair<int, int>> pairs;  // (event, its partner), -1 for none
};

TEST(MIDIIndex, Pairing) {
    // clang-format off
    const Pairing rows[] = {
        {"note on and note on with velocity 0",
         {{0, 0, 0x90, 0, {60, 64}}, {0, 96, 0x90, 0, {60, 0}}},
         {{0, 1}, {1, 0}}},
        {"overlapping starts of one key: the nearest start only",
         {{0, 0, 0x90, 0, {60, 64}}, {0, 48, 0x90, 0, {60, 64}}, {0, 96, 0x80, 0, {60, 0}},
          {0, 144, 0x80, 0, {60, 0}}},
         {{0, -1}, {1, 2}, {2, 1}, {3, -1}}},
        {"other channel or key does not pair",
         {{0, 0, 0x90, 0, {60, 64}}, {0, 10, 0x81, 0, {60, 0}}, {0, 20, 0x80, 0, {61, 0}}},
         {{0, -1}, {1, -1}, {2, -1}}},
        {"two program changes after one bank select",
         {{0, 0, 0xB0, 0, {0, 2}}, {0, 0, 0xC0, 0, {5}}, {0, 10, 0xC0, 0, {6}}},
         {{0, 1}, {1, 0}, {2, 0}}},
        {"program change without a bank select on its channel",
         {{0, 0, 0xB1, 0, {0, 2}}, {0, 0, 0xB0, 0, {32, 2}}, {0, 0, 0xC0, 0, {5}}},
         {{0, -1}, {1, -1}, {2, -1}}},
        {"events too short for their tests pair with nothing",
         {{0, 0, 0x90, 0, {60}}, {0, 0, 0xB0, 0, {}}, {0, 5, 0xC0, 0, {}}, {0, 9, 0x80, 0, {}}},
         {{0, -1}, {1, -1}, {2, -1}, {3, -1}}},
    };
    // clang-format on
    for (const Pairing &r : rows) {
        SCOPED_TRACE(r.name);
        Song s;
        for (const Ev &e : r.events) s.add(e.track, e.mTime, e.status, e.data, e.type);
        MIDIIndex(&s);
        // Positions in the list match those in the row because events are appended in row order
        // and indexing leaves that order alone.
        std::vector<MIDIEvent *> v = s.list();
        for (auto [i, p] : r.pairs)
            EXPECT_EQ(v[size_t(i)]->partner, p < 0 ? nullptr : v[size_t(p)]) << i;
    }
}

TEST(MIDIIndex, PortBankProgramPerTrack) {
    Song s;
    MIDIEvent *before = s.add(0, 0, 0x90, {60, 1});
    // A port event without its data byte leaves the port at -1, the value for "none so far".
    MIDIEvent *empty = s.add(0, 0, 0xFF, {}, 0x21);
    MIDIEvent *port = s.add(0, 0, 0xFF, {3}, 0x21);
    MIDIEvent *bank = s.add(0, 1, 0xB5, {0, 9});
    MIDIEvent *other = s.add(1, 1, 0x90, {60, 1});
    MIDIEvent *prog = s.add(0, 2, 0xC7, {42});  // any channel of the track
    // Added on track 0 and moved afterwards, because `add` with track 5 would grow the table to
    // six entries and give the event a valid one.
    MIDIEvent *stray = s.add(0, 3, 0x90, {60, 1});
    stray->track = 5;  // no table entry: indexed, nothing else
    MIDIIndex(&s);
    auto ppp = [](const MIDIEvent *e) {
        return std::vector<int32_t>{e->port, e->bank, e->program};
    };
    EXPECT_EQ(ppp(before), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(ppp(empty), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(ppp(port), (std::vector<int32_t>{3, -1, -1}));
    EXPECT_EQ(ppp(bank), (std::vector<int32_t>{3, 9, -1}));
    EXPECT_EQ(ppp(other), (std::vector<int32_t>{-1, -1, -1}));
    // An event carries the values in force including its own change. Port and bank come from
    // earlier events of the track, whatever their channel.
    EXPECT_EQ(ppp(prog), (std::vector<int32_t>{3, 9, 42}));
    EXPECT_EQ(ppp(stray), (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_EQ(prog->partner, nullptr);  // channel 5's bank select is not channel 7's
    // After indexing, the table entry keeps the last values met on its track.
    EXPECT_EQ(s.tracks[0].port, 3);
    EXPECT_EQ(s.tracks[0].bank, 9);
    EXPECT_EQ(s.tracks[0].program, 42);
    EXPECT_EQ(s.tracks[1].program, -1);
    ASSERT_NE(s.index, nullptr);
    std::vector<MIDIEvent *> v = s.list();
    for (uint32_t j = 0; j < v.size(); ++j) {
        EXPECT_EQ(s.index[j], v[j]);
        EXPECT_EQ(v[j]->index, j);
    }
    // A rebuild replaces the array; an empty song has none.
    MIDIIndex(&s);
    EXPECT_EQ(s.index[6], stray);
    Song none;
    MIDIIndex(&none);
    EXPECT_EQ(none.index, nullptr);
}

TEST(MIDIIndex, MatchesTheBackwardWalks) {
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        Song s;
        fillRandomSong(s, rng, {300, 1 + round % 4, 80, round % 3 != 0});
        // Every fifth round one event is moved to a track beyond the table, a case the random
        // songs must share with the reference.
        if (round % 5 == 0) s.list()[rng() % s.numEvents]->track = 9;  // out of the table
        // The reference writes its results into the song itself, so they are copied out before
        // `MIDIIndex` runs on the same events.
        reference::index(s);
        std::vector<reference::Indexed> want;
        for (const MIDIEvent *e = s.first; e; e = e->next)
            want.push_back({e->index, e->partner, e->port, e->bank, e->program});
        std::vector<MIDITrack> wantTracks(s.tracks, s.tracks + s.numTracks);
        // Overwrites the reference's partner, port, bank and program, so that its leftovers cannot
        // pass for results of `MIDIIndex`.
        for (MIDIEvent *e = s.first; e; e = e->next) {
            e->partner = e;
            e->port = e->bank = e->program = 77;
        }
        MIDIIndex(&s);
        std::vector<reference::Indexed> got;
        for (const MIDIEvent *e = s.first; e; e = e->next)
            got.push_back({e->index, e->partner, e->port, e->bank, e->program});
        ASSERT_EQ(got, want) << "round " << round;
        for (int t = 0; t < s.numTracks; ++t) {
            EXPECT_EQ(s.tracks[t].port, wantTracks[size_t(t)].port);
            EXPECT_EQ(s.tracks[t].bank, wantTracks[size_t(t)].bank);
            EXPECT_EQ(s.tracks[t].program, wantTracks[size_t(t)].program);
        }
    }
}

// The song starts with format 0 and division 480, so finding 1 and 96 afterwards proves a reset.
// The second pass drops an already empty song, as the destructor of `Song` does once more at the
// end of the scope.
TEST(MIDIDrop, EmptiesAndIsIdempotent) {
    Song s;
    ASSERT_EQ(s.parse(cat({header(0, 1, 480), chunk("XFIH", {1}),
                           track({0x00, 0x90, 60, 1, 0x00, 0xFF, 0x2F, 0x00})})),
              0);
    MIDIIndex(&s);
    s.user = 5;
    for (int i = 0; i < 2; ++i) {
        MIDIDrop(&s);
        EXPECT_EQ(s.first, nullptr);
        EXPECT_EQ(s.last, nullptr);
        EXPECT_EQ(s.firstChunk, nullptr);
        EXPECT_EQ(s.lastChunk, nullptr);
        EXPECT_EQ(s.index, nullptr);
        EXPECT_EQ(s.tracks, nullptr);
        EXPECT_EQ(s.format, 1);
        EXPECT_EQ(s.numTracks, 0);
        EXPECT_EQ(s.division, 96);
        EXPECT_EQ(s.numEvents, 0u);
        EXPECT_EQ(s.flags, 0u);
        EXPECT_EQ(s.user, 0u);
    }
}

}  // namespace
}  // namespace kw::test
