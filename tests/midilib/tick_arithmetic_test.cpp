// The conversions' arithmetic: microseconds per tick as a signed quotient,
// ticks per beat by a shift, against the divisions they stand for.
#include <gtest/gtest.h>

#include <cstdint>

#include "lookup.h"

namespace kw::midi {
namespace {

TEST(TickArithmetic, MicrosPerTickIsTheSignedQuotient) {
    // A negative (time-code) division divides as a signed number; 0 gives 0.
    EXPECT_EQ(microsPerTick(500000, -6000), static_cast<uint32_t>(500000 / -6000));
    EXPECT_EQ(microsPerTick(500000, 0), 0u);
    EXPECT_EQ(microsPerTick(500000, 96), 5208u);
    EXPECT_EQ(microsPerTick((1u << 24) - 1, 1), (1u << 24) - 1);
    EXPECT_EQ(microsPerTick((1u << 24) - 1, 32767), ((1u << 24) - 1) / 32767u);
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
