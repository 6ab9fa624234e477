// The index tail's arithmetic without division against the divisions it
// stands for: microseconds per tick by the division's reciprocal, ticks per
// beat by a shift.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "lookup.h"

namespace kw::midi {
namespace {

TEST(TickArithmetic, ReciprocalGivesTheQuotientForEveryDivision) {
    std::mt19937 random(7);
    auto any = [&random](uint32_t top) { return static_cast<uint32_t>(random() % (uint64_t{top} + 1)); };
    IndexTail tail{};
    for (int32_t d = 1; d <= 32767; ++d) {
        tail.division = d;
        tail.reciprocal = reciprocalOf(d);
        const uint32_t top = (1u << 24) - 1;
        // Where the quotient steps, at both ends of the tempo range, and a few
        // tempos anywhere.
        const uint32_t tempos[] = {0,
                                   1,
                                   static_cast<uint32_t>(d) - 1,
                                   static_cast<uint32_t>(d),
                                   static_cast<uint32_t>(d) + 1,
                                   500000,
                                   top,
                                   top - top % static_cast<uint32_t>(d),
                                   top - top % static_cast<uint32_t>(d) - 1,
                                   any(top),
                                   any(top)};
        for (uint32_t t : tempos) {
            ASSERT_TRUE(reciprocalApplies(&tail, static_cast<int16_t>(d), t));
            ASSERT_EQ(byReciprocal(&tail, t), t / static_cast<uint32_t>(d)) << t << " / " << d;
        }
    }
}

TEST(TickArithmetic, ReciprocalOnlyForTheDivisionItWasMadeFor) {
    IndexTail tail{};
    tail.division = 96;
    tail.reciprocal = reciprocalOf(96);
    EXPECT_TRUE(reciprocalApplies(&tail, 96, 500000));
    EXPECT_FALSE(reciprocalApplies(&tail, 480, 500000));
    EXPECT_FALSE(reciprocalApplies(&tail, 96, 1u << 24));
    EXPECT_FALSE(reciprocalApplies(nullptr, 96, 500000));
    tail.division = -6000;
    tail.reciprocal = reciprocalOf(-6000);
    EXPECT_FALSE(reciprocalApplies(&tail, -6000, 500000));
    // The fallback divides as before, a negative division included.
    EXPECT_EQ(microsPerTick(&tail, 500000, -6000), static_cast<uint32_t>(500000 / -6000));
    EXPECT_EQ(microsPerTick(&tail, 500000, 0), 0u);
}

TEST(TickArithmetic, BeatLengthIsTheQuotientCutTowardZero) {
    for (int32_t division : {-32768, -32767, -6000, -97, -1, 0, 1, 3, 96, 97, 480, 32767}) {
        for (uint32_t exponent = 0; exponent < 32; ++exponent) {
            const TimeSignature ts = signatureFrom(4, exponent);
            const int64_t expected = (int64_t{division} * 4) / int64_t{ts.denominator};
            EXPECT_EQ(beatLength(static_cast<int16_t>(division), ts), expected)
                << division << " / 2^" << exponent;
        }
    }
}

}  // namespace
}  // namespace kw::midi
