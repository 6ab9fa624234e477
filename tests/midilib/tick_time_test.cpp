// Reference-event lookup and the tick <-> millisecond conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "kwmidi.h"
#include "midilib/reference_walks.h"
#include "midilib/song_builder.h"

using kw::test::SongBuilder;
namespace reference = kw::test::reference;

namespace {

TEST(TickTime, EmptySongCountsFromZeroAtDefaultTempo) {
    SongBuilder b;
    EXPECT_EQ(MIDIPrevM(&b.song, 0), nullptr);
    EXPECT_EQ(MIDIPrevR(&b.song, 12345), nullptr);
    EXPECT_EQ(MIDIMtoR(&b.song, 960), 4999u);  // 960 * 5208 / 1000, cut
    EXPECT_EQ(MIDIRtoM(&b.song, 5000), 960u);
    EXPECT_EQ(MIDIbMtoR(&b.song, nullptr, 96), 499u);
}

TEST(TickTime, LookupGivesLastOfEqualKeysAndLastAtOrAfterTheEnd) {
    SongBuilder b;
    MIDIEvent *e5 = b.note(5);
    b.note(10);
    b.note(10);
    MIDIEvent *third10 = b.note(10);
    MIDIEvent *e20 = b.note(20);
    MIDIEvent *e30 = b.note(30);
    b.index();
    struct Case {
        uint32_t position;
        MIDIEvent *expected;
    } cases[] = {{0, nullptr},  {4, nullptr}, {5, e5},   {9, e5},   {10, third10},
                 {19, third10}, {20, e20},    {29, e20}, {30, e30}, {0xFFFFFFFF, e30}};
    for (const Case &c : cases) EXPECT_EQ(MIDIPrevM(&b.song, c.position), c.expected) << c.position;
}

// On keys in order the search finds exactly the last event whose key is not
// larger; on keys out of order it finds what the bisection finds, an event
// that is not later.  Through an array the application built and through
// the library's own index alike.
TEST(TickTime, LookupOnOrderedAndDisorderedKeys) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        SongBuilder b;
        const int n = 1 + int(rng() % 40);
        std::vector<uint32_t> keys(static_cast<size_t>(n));
        for (auto &k : keys) k = rng() % 60;
        const bool ordered = round % 2 == 0;
        if (ordered) std::sort(keys.begin(), keys.end());
        for (uint32_t k : keys) b.note(k)->rTime = k;
        if (round % 4 < 2)
            b.index();
        else
            MIDIIndex(&b.song);
        for (uint32_t x = 0; x < 70; ++x) {
            EXPECT_EQ(MIDIPrevR(&b.song, x),
                      reference::bisection(b.song, x, [](const MIDIEvent *e) { return e->rTime; }))
                << "round " << round << " x " << x;
            const MIDIEvent *r = MIDIPrevR(&b.song, x);
            if (x < keys.front()) {
                EXPECT_EQ(r, nullptr);
                continue;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_LE(r->rTime, x);
            if (ordered) {
                size_t last = 0;
                for (size_t i = 0; i < keys.size(); ++i)
                    if (keys[i] <= x) last = i;
                EXPECT_EQ(r, b.song.index[last]);
            }
        }
    }
}

// Past 2^32 ms the real times wrap and fall out of order: at 16.8 s a
// quarter and 1 tick per quarter, events 255 ticks (71 minutes) apart pass
// 2^32 ms every 1004 events.  The lookup by real time gives the event the
// bisection gives, and the conversion counts on from it; the search that
// narrows to the end found other events.
TEST(TickTime, RealTimesPastTheirRange) {
    SongBuilder b(1);
    b.tempo(0, 0xFFFFFF);
    for (uint32_t k = 0; k < 2680; ++k) b.note(k * 255);
    ASSERT_EQ(MIDITime(&b.song), 0);
    MIDIIndex(&b.song);
    auto rKey = [](const MIDIEvent *e) { return e->rTime; };
    // The narrowing search, to make sure the positions below tell it apart.
    auto narrowing = [&](uint32_t x) -> const MIDIEvent * {
        const MIDISong &s = b.song;
        if (x < s.first->rTime) return nullptr;
        if (x >= s.last->rTime) return s.last;
        uint32_t low = 0, high = s.numEvents;
        while (high - low > 1) {
            const uint32_t middle = (low + high) / 2;
            (x < s.index[middle]->rTime ? high : low) = middle;
        }
        return s.index[low];
    };
    std::vector<uint32_t> positions = {0, 1, 0x7FFFFFFF, 0xFFFFFFFE};
    for (const MIDIEvent *e = b.song.first; e; e = e->next)
        for (uint32_t d : {0u, 1u, 0xFFFFFFFFu}) positions.push_back(e->rTime + d);
    int told = 0;
    for (uint32_t x : positions) {
        const MIDIEvent *want = reference::bisection(b.song, x, rKey);
        EXPECT_EQ(MIDIPrevR(&b.song, x), want) << x;
        EXPECT_EQ(MIDIRtoM(&b.song, x), MIDIbRtoM(&b.song, want, x)) << x;
        told += want != narrowing(x);
    }
    EXPECT_GT(told, 0);
}

// After an edit and before MIDIIndex runs again, the index array may name a
// freed event while the song's count and ends are what they were: a replaced
// event in the middle, one removed and another inserted, the last and a
// middle one removed and one inserted.  The conversions read none of it
// (AddressSanitizer sees every read) and answer as a new index does.
TEST(TickTime, AnIndexOlderThanTheLastEditIsNotRead) {
    auto answers = [](const MIDISong &s) {
        std::vector<uint64_t> out;
        auto where = [](const MIDIEvent *e) {
            return e ? uint64_t{e->mTime} << 8 | e->status : ~0ull;
        };
        for (uint32_t x = 0; x < 2200; x += 7) {
            out.push_back(where(MIDIPrevM(&s, x)));
            out.push_back(where(MIDIPrevR(&s, x)));
            out.push_back(where(MIDIPrevU(&s, x << 6)));
            out.push_back(MIDIMtoR(&s, x));
            out.push_back(MIDIRtoM(&s, x));
            out.push_back(MIDIMtoU(&s, x));
            out.push_back(MIDIUtoM(&s, x << 6));
            out.push_back(MIDIUSub(&s, x << 6, 5));
        }
        return out;
    };
    for (int edit = 0; edit < 3; ++edit) {
        SCOPED_TRACE(edit);
        SongBuilder b;
        b.tempo(0, 400000);
        for (uint32_t k = 0; k < 40; ++k) b.note(k * 48);
        b.tempo(960, 600000);
        b.note(2000);
        ASSERT_EQ(MIDITime(&b.song), 0);
        MIDIIndex(&b.song);
        MIDIEvent *middle = b.song.index[b.song.numEvents / 2];
        MIDIEvent *fresh = MIDINewEvent(2);
        fresh->status = 0x80;
        fresh->data[0] = 60;
        fresh->mTime = middle->mTime;
        fresh->rTime = middle->rTime;
        fresh->uTime = middle->uTime;
        if (edit == 0) {
            MIDIReplace(&b.song, middle, fresh);
        } else {
            MIDIEvent *before = middle->prev;
            if (edit == 2) MIDIRemove(&b.song, b.song.last);
            MIDIRemove(&b.song, middle);
            MIDIInsert(&b.song, before, fresh);
        }
        const std::vector<uint64_t> stale = answers(b.song);
        MIDIIndex(&b.song);
        EXPECT_EQ(stale, answers(b.song));
    }
}

TEST(TickTime, LookupWithoutIndexWalksTheList) {
    SongBuilder b;
    b.note(0);
    MIDIEvent *mid = b.note(50);
    b.note(100);
    EXPECT_EQ(b.song.index, nullptr);
    EXPECT_EQ(MIDIPrevM(&b.song, 99), mid);
}

TEST(TickTime, DistancesAroundTheThresholds) {
    SongBuilder b;  // division 96, default tempo: 5208 us per tick
    MIDIEvent *ref = b.note(1000);
    ref->rTime = 7000;
    b.index();
    struct Case {
        uint32_t ticks;
        uint32_t ms;
    } toR[] = {
        {0, 0},
        {429496, 2236815},  // 429496 * 5208 / 1000, one product
        {429497, 2234232},  // 429 * 5208: the last 497 ticks are dropped
        {500999, 2604000},  // 500 * 5208, not 2609202
    };
    for (const Case &c : toR)
        EXPECT_EQ(MIDIbMtoR(&b.song, ref, 1000 + c.ticks), 7000 + c.ms) << c.ticks;
    struct {
        uint32_t ms;
        uint32_t ticks;
    } toM[] = {
        {0, 0},
        {5000, 960},
        {4294967, 824686},  // 4294967000 / 5208
        {5000000, 960000},  // (5000000 / 5208) * 1000, not 960061
    };
    for (const auto &c : toM)
        EXPECT_EQ(MIDIbRtoM(&b.song, ref, 7000 + c.ms), 1000 + c.ticks) << c.ms;
    // The exported forms find the same reference event themselves.
    EXPECT_EQ(MIDIMtoR(&b.song, 1000 + 500999), 7000u + 2604000u);
    EXPECT_EQ(MIDIRtoM(&b.song, 7000 + 5000000), 1000u + 960000u);
}

TEST(TickTime, TempoInForceSkipsBadTempoEventsAndCountsEveryTrack) {
    SongBuilder b;
    b.tempo(0, 1000000, 1);                                 // 10416 us per tick, in another track
    MIDIEvent *bad = b.add(100, 0xFF, 0x51, {0x07, 0xA1});  // 2 bytes: passed over
    bad->rTime = 1041;
    b.index();
    EXPECT_EQ(MIDIGetTempo(&b.song, bad), 10416);
    EXPECT_EQ(MIDIbMtoR(&b.song, bad, 196), 1041u + 999u);  // 96 * 10416 / 1000
    // The tempo event's own value applies from the event on.
    SongBuilder c;
    MIDIEvent *t = c.tempo(0, 250000);
    c.index();
    EXPECT_EQ(MIDIMtoR(&c.song, 96), 249u);  // 96 * 2604 / 1000
    EXPECT_EQ(MIDIGetTempo(&c.song, t), 2604);
}

// Division 0 and a tempo smaller than the division give 0 us per tick: times do
// not advance, and the millisecond -> tick direction answers with the
// reference event's tick instead of dividing by zero.
TEST(TickTime, ZeroMicrosecondsPerTick) {
    SongBuilder zero(0);
    MIDIEvent *ref = zero.note(300);
    ref->rTime = 40;
    zero.index();
    EXPECT_EQ(MIDIGetTempo(&zero.song, nullptr), 0);
    EXPECT_EQ(MIDIMtoR(&zero.song, 100000), 40u);
    EXPECT_EQ(MIDIMtoR(&zero.song, 100), 0u);
    EXPECT_EQ(MIDIRtoM(&zero.song, 5000), 300u);
    EXPECT_EQ(MIDIRtoM(&zero.song, 10), 0u);

    SongBuilder slow;
    MIDIEvent *t = slow.tempo(50, 90);  // 90 / 96 = 0 us per tick
    t->rTime = 260;
    slow.index();
    EXPECT_EQ(MIDIGetTempo(&slow.song, t), 0);
    EXPECT_EQ(MIDIRtoM(&slow.song, 0xFFFFFFFF), 50u);
    EXPECT_EQ(MIDIMtoR(&slow.song, 0xFFFFFFFF), 260u);
}

}  // namespace
