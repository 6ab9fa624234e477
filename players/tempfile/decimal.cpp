/*
 * Collects the digits in unsigned arithmetic, where wrapping is defined, and negates by
 * subtracting from zero, so "-2147483648" comes out exactly.
 */
#include "decimal.h"

namespace kw::play {

int32_t readDecimal(const char *text) {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + uint32_t(*text - '0');
    if (negative) value = 0u - value;
    return static_cast<int32_t>(value);
}

}  // namespace kw::play
