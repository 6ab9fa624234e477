// The timing pass: real time with its 32-bit accumulator and wrap correction,
// musical time with its carries, and the tempo and time signature events.
#include <gtest/gtest.h>

#include "midilib/song_fixture.h"

namespace kw::test {
namespace {

uint32_t packed(uint32_t measure, uint32_t beat, uint32_t tick) {
    return measure << 18 | beat << 13 | tick;
}

const Bytes kTempo500000 = {0x07, 0xA1, 0x20};
const Bytes kSixEight = {6, 3, 24, 8};

TEST(MIDITime, DefaultTempoAndFourFour) {
    Song s;
    s.division = 96;
    MIDIEvent *a = s.add(0, 0, 0x90, {60, 64});
    MIDIEvent *b = s.add(0, 96, 0x80, {60, 0});
    MIDIEvent *c = s.add(0, 96, 0x90, {62, 64});
    MIDIEvent *d = s.add(0, 9600, 0x80, {62, 0});
    EXPECT_EQ(MIDITime(&s), 0);
    EXPECT_EQ(a->rTime, 0u);
    EXPECT_EQ(a->uTime, 0u);
    // 96 ticks of 5208 us: 499968 us, rounded.
    EXPECT_EQ(b->rTime, 500u);
    EXPECT_EQ(b->uTime, packed(0, 1, 0));
    EXPECT_EQ(c->rTime, b->rTime);
    EXPECT_EQ(c->uTime, b->uTime);
    EXPECT_EQ(d->rTime, 49997u);
    EXPECT_EQ(d->uTime, packed(25, 0, 0));
    EXPECT_EQ(s.flags, 0u);
}

TEST(MIDITime, TempoTakesEffectAfterItsEvent) {
    struct Row {
        const char *name;
        Bytes tempo;
        uint32_t rTimeAt192;
    };
    const Row rows[] = {
        {"500000 changes nothing", kTempo500000, 1000},
        {"250000 halves the ticks after it", {0x03, 0xD0, 0x90}, 750},  // 499968 + 96*2604 us
        {"0 stops real time", {0, 0, 0}, 500},
        {"smaller than the division stops real time", {0, 0, 50}, 500},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Song s;
        s.division = 96;
        MIDIEvent *tempo = s.add(0, 96, 0xFF, r.tempo, 0x51);
        MIDIEvent *after = s.add(0, 96, 0x90, {60, 1});
        MIDIEvent *later = s.add(0, 192, 0x90, {60, 1});
        EXPECT_EQ(MIDITime(&s), 0);
        EXPECT_EQ(tempo->rTime, 500u);
        EXPECT_EQ(after->rTime, 500u);
        EXPECT_EQ(later->rTime, r.rTimeAt192);
    }
}

TEST(MIDITime, WrongLengthsWarnAndAreIgnored) {
    Song s;
    s.division = 96;
    MIDIEvent *tempo = s.add(0, 0, 0xFF, {0x03, 0xD0}, 0x51);
    s.add(0, 0, 0xFF, {2, 2, 24}, 0x58);
    MIDIEvent *e = s.add(0, 384, 0x90, {60, 1});
    EXPECT_EQ(MIDITime(&s), 0);
    EXPECT_EQ(s.flags, MIDI_WARN_TEMPO | MIDI_WARN_TIMESIG);
    EXPECT_EQ(e->rTime, 2000u);  // 384 * 5208 us, rounded
    EXPECT_EQ(e->uTime, packed(1, 0, 0));

    // Mending the event does not clear the bit: the pass never clears one.
    MIDIEvent *mended = newEvent(0, 0, 0xFF, {0x03, 0xD0, 0x90}, 0x51);
    MIDIReplace(&s, tempo, mended);
    EXPECT_EQ(MIDITime(&s), 0);
    EXPECT_EQ(s.flags, MIDI_WARN_TEMPO | MIDI_WARN_TIMESIG);
    EXPECT_EQ(e->rTime, 1000u);  // 384 * 2604 us
}

TEST(MIDITime, TimeSignatures) {
    struct Row {
        const char *name;
        Bytes signature;
        uint32_t tick;
        uint32_t uTime;
    };
    const Row rows[] = {
        {"6/8: beats of 48 ticks, 6 to the measure", kSixEight, 288, packed(1, 0, 0)},
        {"3/4", {3, 2, 24, 8}, 96 * 7 + 5, packed(2, 1, 5)},
        {"7/128: beats of 3 ticks", {7, 7, 24, 8}, 22, packed(1, 0, 1)},
        // These would divide by 0: the old lengths (4/4) stay.
        {"numerator 0 is ignored", {0, 2, 24, 8}, 96 * 5, packed(1, 1, 0)},
        {"a beat of 0 ticks is ignored", {3, 9, 24, 8}, 96 * 5, packed(1, 1, 0)},
        {"denominator 2^31 is ignored", {3, 31, 24, 8}, 96 * 5, packed(1, 1, 0)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Song s;
        s.division = 96;
        MIDIEvent *sig = s.add(0, 0, 0xFF, r.signature, 0x58);
        MIDIEvent *e = s.add(0, r.tick, 0x90, {60, 1});
        EXPECT_EQ(MIDITime(&s), 0);
        EXPECT_EQ(sig->uTime, 0u);
        EXPECT_EQ(e->uTime, r.uTime);
        EXPECT_EQ(s.flags, 0u);
    }
}

TEST(MIDITime, SignatureDoesNotRestartTheMeasure) {
    Song s;
    s.division = 96;
    s.add(0, 48, 0xFF, kSixEight, 0x58);  // half a 4/4 beat in
    MIDIEvent *e = s.add(0, 48 + 48 * 6, 0x90, {60, 1});
    MIDITime(&s);
    // 48 ticks left over at the change, then six 48-tick beats: beat 7 of
    // a 6-beat measure carries once.
    EXPECT_EQ(e->uTime, packed(1, 1, 0));
}

// Microseconds per tick of 16777215 (tempo FF FF FF, division 1): every 128
// ticks add 2^31 - 128 to the 32-bit accumulator, which wraps about every other event.
TEST(MIDITime, AccumulatorWrapsAreCorrected) {
    Song s;
    s.division = 1;
    s.add(0, 0, 0xFF, {0xFF, 0xFF, 0xFF}, 0x51);
    std::vector<MIDIEvent *> at;
    for (uint32_t t = 128; t <= 1152; t += 128) at.push_back(s.add(0, t, 0x90, {60, 1}));
    EXPECT_EQ(MIDITime(&s), 0);
    // Tick 384: one wrap, 2147483264 us left in the accumulator: + 4294967 ms.
    EXPECT_EQ(at[2]->rTime, 2147483u + 4294967u);
    // Tick 1152: four wraps, 2147482496 us left: + 4 * 4294967 + 1 ms.
    EXPECT_EQ(at[8]->rTime, 2147482u + 4u * 4294967u + 1u);
}

TEST(MIDITime, SongsItCannotTime) {
    Song empty;
    EXPECT_EQ(MIDITime(&empty), 1);

    // Without a division there is nothing to divide by: times stay untouched.
    Song noDivision;
    MIDIEvent *e = noDivision.add(0, 96, 0x90, {60, 1});
    e->rTime = 0xFFFFFFFF;
    e->uTime = 1234;
    EXPECT_EQ(MIDITime(&noDivision), 1);
    EXPECT_EQ(e->rTime, 0xFFFFFFFFu);
    EXPECT_EQ(e->uTime, 1234u);

    // A time-code division is not interpreted, but the pass runs defined.
    Song timeCode;
    timeCode.division = static_cast<int16_t>(0xE728);
    timeCode.add(0, 0, 0xFF, {6, 3, 24, 8}, 0x58);
    timeCode.add(0, 0, 0xFF, kTempo500000, 0x51);
    timeCode.add(0, 100000, 0x90, {60, 1});
    EXPECT_EQ(MIDITime(&timeCode), 0);
}

}  // namespace
}  // namespace kw::test
