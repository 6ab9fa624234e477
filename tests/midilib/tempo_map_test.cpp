// The tempo and time signature in force, as the conversions find them through
// the index, against the walk back along the list: tempo and time signature
// events at tick 0, several at one tick, positions before the first event,
// and the index after the song has changed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kwmidi.h"
#include "midilib/song_builder.h"

using kw::test::SongBuilder;

namespace {

uint32_t U(uint32_t measure, uint32_t beat, uint32_t tick) {
    return (measure << 18) | (beat << 13) | tick;
}

// Every conversion's answer at a set of positions, and at every event as the
// reference event of the forms that take one.
std::vector<int64_t> answers(const MIDISong &s, const std::vector<uint32_t> &ticks,
                             const std::vector<uint32_t> &millis,
                             const std::vector<uint32_t> &musical) {
    std::vector<int64_t> out;
    auto put = [&](int64_t v) { out.push_back(v); };
    auto where = [&](const MIDIEvent *e) { return e ? int64_t{e->index} : -1; };
    for (uint32_t m : ticks) {
        put(where(MIDIPrevM(&s, m)));
        put(MIDIMtoR(&s, m));
        put(MIDIMtoU(&s, m));
    }
    for (uint32_t r : millis) {
        put(where(MIDIPrevR(&s, r)));
        put(MIDIRtoM(&s, r));
    }
    for (uint32_t u : musical) {
        put(where(MIDIPrevU(&s, u)));
        put(MIDIUtoM(&s, u));
        put(MIDIUSub(&s, u, U(0, 1, 5)));
    }
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        for (uint32_t m : ticks) {
            put(MIDIbMtoR(&s, e, m));
            put(MIDIbMtoU(&s, e, m));
        }
        for (uint32_t r : millis) put(MIDIbRtoM(&s, e, r));
        for (uint32_t u : musical) put(MIDIbUtoM(&s, e, u));
        put(MIDIGetTempo(&s, e));
        int32_t num = 0, den = 0;
        MIDIGetTimeSign(&s, e, &num, &den);
        put(num);
        put(den);
    }
    return out;
}

// The same answers from an index array without the index's own tables: the
// array is copied into a block of exactly numEvents entries, as an
// application might build it, and the library walks back along the list.
std::vector<int64_t> walkedAnswers(MIDISong &s, const std::vector<uint32_t> &ticks,
                                   const std::vector<uint32_t> &millis,
                                   const std::vector<uint32_t> &musical) {
    MIDIEvent **own = s.index;
    auto **plain = static_cast<MIDIEvent **>(std::malloc(s.numEvents * sizeof(MIDIEvent *)));
    std::memcpy(plain, own, s.numEvents * sizeof(MIDIEvent *));
    s.index = plain;
    std::vector<int64_t> out = answers(s, ticks, millis, musical);
    s.index = own;
    std::free(plain);
    return out;
}

struct Case {
    std::string name;
    // Events as (tick, kind, value, value2): 'T' tempo (us per quarter),
    // 'S' time signature (numerator, exponent), 'N' note.
    struct Ev {
        uint32_t tick;
        char kind;
        uint32_t a, b;
    };
    std::vector<Ev> events;
    // Expected values at tick `at`: MIDIMtoR and MIDIMtoU.
    uint32_t at, ms, musical;
};

void build(SongBuilder &b, const Case &c) {
    for (const Case::Ev &ev : c.events) {
        if (ev.kind == 'T') b.tempo(ev.tick, ev.a);
        if (ev.kind == 'S')
            b.timeSig(ev.tick, static_cast<uint8_t>(ev.a), static_cast<uint8_t>(ev.b));
        if (ev.kind == 'N') b.note(ev.tick);
    }
    b.song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
    ASSERT_EQ(MIDITime(&b.song), 0);
    MIDIIndex(&b.song);
    ASSERT_NE(b.song.index, nullptr);
}

TEST(TempoMap, InForceAsTheWalkBackFindsIt) {
    const Case cases[] = {
        // Division 96 throughout.  At tick 0: the event's value holds from the start.
        {"tempo and 3/4 at tick 0",
         {{0, 'T', 250000, 0}, {0, 'S', 3, 2}, {96, 'N', 0, 0}, {400, 'N', 0, 0}},
         288,
         250 + 192 * 2604 / 1000,
         U(1, 0, 0)},
        // Several at one tick: the last of them holds after it, each holds at itself.
        {"two tempos and two signatures at one tick",
         {{0, 'N', 0, 0},
          {96, 'T', 1000000, 0},
          {96, 'S', 6, 3},
          {96, 'T', 250000, 0},
          {96, 'S', 2, 2},
          {96, 'N', 0, 0},
          {500, 'N', 0, 0}},
         96 + 192 + 10,
         500 + (192 + 10) * 2604 / 1000,
         U(1, 1, 10)},
        // Before the first event: the song start, the default tempo and 4/4.
        {"position before the first event",
         {{100, 'T', 1000000, 0}, {100, 'S', 7, 3}, {150, 'N', 0, 0}},
         50,
         50 * 5208 / 1000,
         U(0, 0, 50)},
        // No tempo or signature at all: the defaults everywhere.
        {"no tempo, no signature", {{0, 'N', 0, 0}, {10, 'N', 0, 0}, {1000, 'N', 0, 0}}, 960, 0, 0},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // Nearly every event a tempo or a time signature: more of them than the
    // index makes room for before it counts them.
    Case conductor{"a tempo and a signature at every event", {}, 0, 0, 0};
    for (uint32_t i = 0; i < 300; ++i) {
        conductor.events.push_back({i * 7, 'T', 300000 + i * 1111, 0});
        if (i % 3 == 0) conductor.events.push_back({i * 7, 'S', 2 + i % 5, 1 + i % 3});
        if (i % 50 == 0) conductor.events.push_back({i * 7 + 1, 'N', 0, 0});
    }
    all.push_back(conductor);
    for (const Case &c : all) {
        SCOPED_TRACE(c.name);
        SongBuilder b;
        build(b, c);
        if (c.ms != 0 || c.musical != 0) {
            EXPECT_EQ(MIDIMtoR(&b.song, c.at), c.ms);
            EXPECT_EQ(MIDIMtoU(&b.song, c.at), c.musical);
            EXPECT_EQ(MIDIUtoM(&b.song, c.musical), c.at);
        }
        std::vector<uint32_t> ticks, millis, musical;
        for (uint32_t t :
             {0u, 1u, 49u, 50u, 95u, 96u, 97u, 100u, 150u, 299u, 300u, 600u, 1000u, 2000u, 100000u})
            ticks.push_back(t);
        for (uint32_t r : {0u, 1u, 250u, 499u, 500u, 501u, 1000u, 5000u, 4000000u})
            millis.push_back(r);
        for (uint32_t u :
             {U(0, 0, 0), U(0, 0, 50), U(0, 1, 0), U(0, 1, 1), U(1, 0, 0), U(2, 3, 7), U(9, 0, 0)})
            musical.push_back(u);
        for (const MIDIEvent *e = b.song.first; e; e = e->next) {
            ticks.push_back(e->mTime);
            millis.push_back(e->rTime);
            musical.push_back(e->uTime);
        }
        EXPECT_EQ(answers(b.song, ticks, millis, musical),
                  walkedAnswers(b.song, ticks, millis, musical));
    }
}

TEST(TempoMap, EachEventAtOneTickHasItsOwnValue) {
    SongBuilder b;
    b.note(0);
    MIDIEvent *slow = b.tempo(96, 1000000);
    MIDIEvent *sixEight = b.timeSig(96, 6, 3);
    MIDIEvent *fast = b.tempo(96, 250000);
    MIDIEvent *twoFour = b.timeSig(96, 2, 2);
    b.song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
    ASSERT_EQ(MIDITime(&b.song), 0);
    MIDIIndex(&b.song);
    EXPECT_EQ(MIDIGetTempo(&b.song, slow), 10416);
    EXPECT_EQ(MIDIGetTempo(&b.song, sixEight), 10416);
    EXPECT_EQ(MIDIGetTempo(&b.song, fast), 2604);
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(&b.song, slow, &num, &den);
    EXPECT_EQ(num * 100 + den, 404);
    MIDIGetTimeSign(&b.song, sixEight, &num, &den);
    EXPECT_EQ(num * 100 + den, 608);
    MIDIGetTimeSign(&b.song, twoFour, &num, &den);
    EXPECT_EQ(num * 100 + den, 204);
    // The lookup gives the last event at the tick, where the last values hold.
    EXPECT_EQ(MIDIPrevM(&b.song, 96), twoFour);
    EXPECT_EQ(MIDIMtoR(&b.song, 96 + 96), 500u + 96u * 2604u / 1000u);
}

// The division changed after MIDIIndex, to another ticks per quarter note or
// to a time code: the conversions divide by the song's division as it is.
TEST(TempoMap, ADivisionChangedAfterTheIndexIsUsed) {
    for (int16_t division : {int16_t{480}, int16_t{1}, int16_t{32767}, int16_t{-6000}, int16_t{0}}) {
        SCOPED_TRACE(division);
        SongBuilder b;
        b.tempo(0, 600000);
        b.note(96);
        b.tempo(200, 16777215);
        b.note(960);
        b.song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
        ASSERT_EQ(MIDITime(&b.song), 0);
        MIDIIndex(&b.song);
        b.song.division = division;
        std::vector<uint32_t> ticks{0, 50, 96, 199, 200, 500, 960, 5000};
        std::vector<uint32_t> millis{0, 100, 1000, 100000};
        std::vector<uint32_t> musical{U(0, 0, 0), U(0, 2, 10), U(3, 1, 0)};
        EXPECT_EQ(answers(b.song, ticks, millis, musical),
                  walkedAnswers(b.song, ticks, millis, musical));
        for (const MIDIEvent *e = b.song.first; e; e = e->next) {
            uint32_t tempo = 500000;
            for (const MIDIEvent *t = e; t; t = t->prev)
                if (t->status == 0xFF && t->type == 0x51) {
                    tempo = (uint32_t{t->data[0]} << 16) | (uint32_t{t->data[1]} << 8) | t->data[2];
                    break;
                }
            EXPECT_EQ(MIDIGetTempo(&b.song, e),
                      division == 0 ? 0 : static_cast<int32_t>(tempo) / division);
        }
    }
}

// Changes after MIDIIndex: the conversions answer for the song as it is now,
// by walking, until the index is built again.
TEST(TempoMap, ChangesAfterTheIndexAreSeen) {
    SongBuilder b;
    MIDIEvent *tempo = b.tempo(0, 500000);
    b.note(96);
    MIDIEvent *end = b.note(960);
    b.song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
    ASSERT_EQ(MIDITime(&b.song), 0);
    MIDIIndex(&b.song);
    EXPECT_EQ(MIDIGetTempo(&b.song, end), 5208);

    // A tempo changed in place, and the song timed again but not indexed.
    tempo->data[0] = 0x0F;  // 0x0FA120 = 1024288
    ASSERT_EQ(MIDITime(&b.song), 0);
    EXPECT_EQ(MIDIGetTempo(&b.song, end), 1024288 / 96);
    EXPECT_EQ(MIDIMtoR(&b.song, 960), end->rTime);

    // A time signature linked in after the index: found by the walk back.
    MIDIEvent *sig = MIDINewEvent(4);
    sig->status = 0xFF;
    sig->type = 0x58;
    sig->data[0] = 3;
    sig->data[1] = 3;
    sig->mTime = 96;
    MIDIInsertM(&b.song, sig);
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(&b.song, end, &num, &den);
    EXPECT_EQ(num * 100 + den, 308);

    // A replaced event: the song's count and ends are as before, the index
    // must not answer for it.
    MIDIIndex(&b.song);
    MIDIEvent *other = MIDINewEvent(4);
    other->status = 0xFF;
    other->type = 0x58;
    other->data[0] = 5;
    other->data[1] = 2;
    other->mTime = 96;
    MIDIReplace(&b.song, sig, other);
    MIDIGetTimeSign(&b.song, end, &num, &den);
    EXPECT_EQ(num * 100 + den, 504);
    MIDIIndex(&b.song);
    MIDIGetTimeSign(&b.song, end, &num, &den);
    EXPECT_EQ(num * 100 + den, 504);

    // An event that is not in the song, whatever its `index` says.
    MIDIEvent *loose = MIDINewEvent(3);
    loose->status = 0xFF;
    loose->type = 0x51;
    loose->data[2] = 96;
    loose->index = end->index;
    EXPECT_EQ(MIDIGetTempo(&b.song, loose), 1);
    MIDIFreeEvent(loose);
}

}  // namespace
