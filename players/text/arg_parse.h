// Numbers in PlayInit arguments.
#pragma once

#include <cstdint>

namespace kw::play {

// Blanks and tabs skipped, an optional '+' or '-', then decimal digits up to
// the first other character; no digits give 0.  Values beyond 32 bits stop
// at the largest or smallest 32-bit value.
int32_t parseSignedDecimal(const char *text) noexcept;

}  // namespace kw::play
