/*
 * Collects the digits in 64 bits and clamps after each one, so no run of digits can overflow. The
 * negative limit is 2147483648, one more than the positive, which makes INT32_MIN reachable.
 */
#include "arg_parse.h"

#include <cstdint>

namespace kw::play {

int32_t parseSignedDecimal(const char *text) noexcept {
    if (!text) return 0;
    while (*text == ' ' || *text == '\t') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    const int64_t limit = negative ? -int64_t{INT32_MIN} : int64_t{INT32_MAX};
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > limit) value = limit;
    }
    return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace kw::play
