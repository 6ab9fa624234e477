// Musical time: packing, conversions, distances, tempo and time signature.
#include <gtest/gtest.h>

#include <cstring>

#include "kwmidi.h"
#include "midilib/reference_walks.h"
#include "midilib/song_builder.h"

using kw::test::SongBuilder;

namespace {

uint32_t U(uint32_t measure, uint32_t beat, uint32_t tick) {
    return (measure << 18) | (beat << 13) | tick;
}

TEST(MusicalTime, EmptySongCountsFromZeroInFourFour) {
    SongBuilder b;
    EXPECT_EQ(MIDIPrevU(&b.song, U(3, 0, 0)), nullptr);
    EXPECT_EQ(MIDIMtoU(&b.song, 1000), 540712u);  // 2:2:40
    EXPECT_EQ(MIDIMtoU(&b.song, 1000), U(2, 2, 40));
    EXPECT_EQ(MIDIUtoM(&b.song, U(2, 2, 40)), 1000u);
    // Parts beyond the signature are multiplied out.
    EXPECT_EQ(MIDIUtoM(&b.song, U(0, 5, 0)), MIDIUtoM(&b.song, U(1, 1, 0)));
}

TEST(MusicalTime, PackingCutsEachFieldWithoutCarry) {
    EXPECT_EQ(MIDIUNorm(nullptr, 1, 33, 9000), U(1, 1, 808));
    EXPECT_EQ(MIDIUNorm(nullptr, 16384 + 7, 31, 8191), U(7, 31, 8191));
}

TEST(MusicalTime, SixEightFromATimeSignatureEvent) {
    SongBuilder b;
    b.timeSig(0, 6, 3);  // beat 48 ticks, 6 beats a measure
    b.index();
    EXPECT_EQ(MIDIMtoU(&b.song, 288), U(1, 0, 0));
    EXPECT_EQ(MIDIMtoU(&b.song, 300), U(1, 0, 12));
    EXPECT_EQ(MIDIUtoM(&b.song, U(1, 0, 12)), 300u);
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(&b.song, b.song.first, &num, &den);
    EXPECT_EQ(num, 6);
    EXPECT_EQ(den, 8);
}

TEST(MusicalTime, CarryFromTheReferenceEventKeepsItsPosition) {
    SongBuilder b;
    MIDIEvent *ref = b.note(500);
    ref->uTime = U(1, 1, 20);
    b.index();
    EXPECT_EQ(MIDIMtoU(&b.song, 500), U(1, 1, 20));
    EXPECT_EQ(MIDIMtoU(&b.song, 575), U(1, 1, 95));  // no carry: beat and measure stay
    EXPECT_EQ(MIDIMtoU(&b.song, 576), U(1, 2, 0));
    EXPECT_EQ(MIDIMtoU(&b.song, 500 + 76 + 96 * 2), U(2, 0, 0));
    EXPECT_EQ(MIDIUtoM(&b.song, U(2, 0, 0)), 500u + 76u + 192u);
}

TEST(MusicalTime, SubtractionBorrows) {
    SongBuilder b;
    EXPECT_EQ(MIDIUSub(&b.song, U(2, 0, 0), U(0, 1, 50)), U(1, 2, 46));
    EXPECT_EQ(MIDIUtoM(&b.song, U(1, 2, 46)), 622u);
    EXPECT_EQ(MIDIUSub(&b.song, U(3, 2, 10), U(3, 2, 10)), 0u);
    // Nothing carries upward.
    EXPECT_EQ(MIDIUSub(&b.song, U(0, 7, 200), U(0, 1, 0)), U(0, 6, 200));
    // B later than A: the negative measure keeps its low 14 bits.
    EXPECT_EQ(MIDIUSub(&b.song, U(0, 0, 0), U(1, 0, 0)), U(0x3FFF, 0, 0));
}

// The open cases: each must end and give the documented value.
TEST(MusicalTime, ZeroBeatLengthAndZeroNumerator) {
    // Division 0: the beat is 0 ticks.
    SongBuilder zero(0);
    EXPECT_EQ(MIDIMtoU(&zero.song, 1234), 0u);
    EXPECT_EQ(MIDIUtoM(&zero.song, U(5, 3, 17)), 17u);  // only the tick parts count
    // A negative tick difference cannot borrow: it keeps its low 13 bits.
    EXPECT_EQ(MIDIUSub(&zero.song, U(2, 1, 0), U(1, 0, 1)), U(1, 1, 8191));

    // Numerator 0: beats never carry into the measure; a negative beat
    // difference cannot borrow and keeps its low 5 bits.
    SongBuilder none;
    none.timeSig(0, 0, 2);
    none.index();
    EXPECT_EQ(MIDIMtoU(&none.song, 96 * 3 + 5), U(0, 3, 5));
    EXPECT_EQ(MIDIMtoU(&none.song, 96 * 40), U(0, 40 & 31, 0));
    EXPECT_EQ(MIDIUtoM(&none.song, U(9, 3, 5)), 96u * 3 + 5);
    EXPECT_EQ(MIDIUSub(&none.song, U(2, 0, 10), U(1, 1, 20)), U(1, 30, 86));

    // Exponent 31: a beat of (96 * 4) / 2^31 = 0 ticks, denominator 0x80000000.
    SongBuilder huge;
    huge.timeSig(0, 3, 31);
    huge.index();
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(&huge.song, huge.song.first, &num, &den);
    uint32_t bits;
    std::memcpy(&bits, &den, sizeof bits);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(bits, 0x80000000u);
    EXPECT_EQ(MIDIMtoU(&huge.song, 1000), 0u);
    EXPECT_EQ(MIDIUSub(&huge.song, U(1, 0, 0), U(0, 0, 5)), U(1, 0, 8187));
}

// A time-code division is negative: times mean nothing, but every operation
// ends and gives a defined value.
TEST(MusicalTime, NegativeDivisionEnds) {
    SongBuilder neg(-25);
    EXPECT_EQ(MIDIUSub(&neg.song, U(1, 0, 0), U(0, 1, 5)), U(0, 3, 8187));
    EXPECT_EQ(MIDIMtoU(&neg.song, 1000), U(0, 0, 1000));
    EXPECT_EQ(MIDIGetTempo(&neg.song, nullptr), -20000);
    EXPECT_EQ(MIDIRtoM(&neg.song, 1000), 0u);
}

TEST(MusicalTime, TimeSignatureInForce) {
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(nullptr, nullptr, &num, &den);
    EXPECT_EQ(num, 4);
    EXPECT_EQ(den, 4);

    SongBuilder b;
    b.timeSig(0, 3, 2, 1);                              // 3/4 in another track
    MIDIEvent *bad = b.add(0, 0xFF, 0x58, {2, 1, 24});  // 3 bytes: passed over
    MIDIEvent *odd = b.timeSig(0, 5, 32 + 3);           // exponent taken mod 32: 5/8
    MIDIGetTimeSign(&b.song, bad, &num, &den);
    EXPECT_EQ(num, 3);
    EXPECT_EQ(den, 4);
    MIDIGetTimeSign(&b.song, odd, &num, &den);
    EXPECT_EQ(num, 5);
    EXPECT_EQ(den, 8);
    MIDIGetTimeSign(&b.song, odd, nullptr, nullptr);  // skipped, no fault
    EXPECT_EQ(MIDIGetTempo(&b.song, nullptr), 5208);
}

// At 40/4 the beat count passes its 5-bit field within the measure: with a
// note on every beat the musical times of beats 32-39 read as beats 0-7, out
// of order.  The lookup stops where the bisection stops, at the first middle
// whose key is not larger while the next one's is, and the conversion counts
// on from that event.
TEST(MusicalTime, LookupWhereTheBeatFieldWraps) {
    for (bool ownIndex : {true, false}) {
        SCOPED_TRACE(ownIndex);
        SongBuilder b;
        b.timeSig(0, 40, 2);
        for (uint32_t k = 0; k <= 40; ++k) b.note(k * 96);
        ASSERT_EQ(MIDITime(&b.song), 0);
        if (ownIndex)
            MIDIIndex(&b.song);
        else
            b.index();
        const MIDIEvent *ref = MIDIPrevU(&b.song, U(0, 30, 0));
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->mTime, 2880u);
        EXPECT_EQ(MIDIUtoM(&b.song, U(0, 30, 0)), 2880u);
        auto uKey = [](const MIDIEvent *e) { return e->uTime; };
        for (uint32_t beat = 0; beat < 32; ++beat)
            for (uint32_t tick : {0u, 1u, 95u}) {
                const uint32_t u = U(0, beat, tick);
                const MIDIEvent *want = kw::test::reference::bisection(b.song, u, uKey);
                EXPECT_EQ(MIDIPrevU(&b.song, u), want) << beat << ":" << tick;
                EXPECT_EQ(MIDIUtoM(&b.song, u), MIDIbUtoM(&b.song, want, u)) << beat << ":" << tick;
            }
    }
}

// uTime keys fall out of order once a measure passes its 14 bits: the lookup
// still ends with an event whose key is not larger than the position.
TEST(MusicalTime, LookupOnOverflowedMeasures) {
    SongBuilder b;
    const uint32_t keys[] = {U(0, 0, 0), U(16383, 0, 0), U(2, 0, 0), U(16000, 1, 0), U(1, 0, 0)};
    for (uint32_t i = 0; i < 5; ++i) b.note(i * 100)->uTime = keys[i];
    b.index();
    for (uint32_t m = 0; m < 16384; m += 97) {
        const MIDIEvent *r = MIDIPrevU(&b.song, U(m, 0, 0));
        ASSERT_NE(r, nullptr);
        EXPECT_LE(r->uTime, U(m, 0, 0));
        (void)MIDIUtoM(&b.song, U(m, 0, 0));
        (void)MIDIUSub(&b.song, U(m, 0, 0), U(1, 2, 3));
    }
    // A musical time equal to several events' uTime gives the last of them.
    SongBuilder eq;
    eq.note(0);
    MIDIEvent *e1 = eq.note(96);
    e1->uTime = U(0, 1, 0);
    MIDIEvent *e2 = eq.note(96);
    e2->uTime = U(0, 1, 0);
    eq.note(192)->uTime = U(0, 2, 0);
    eq.index();
    EXPECT_EQ(MIDIPrevU(&eq.song, U(0, 1, 0)), e2);
}

}  // namespace
