// Reading a number the way the file-based players read option values and
// device replies.
#pragma once

#include <cstdint>

namespace kw::play {

// Leading blanks and tabs skipped, an optional sign, then decimal digits up to
// the first non-digit; no digits give 0.  Arithmetic wraps at 32 bits (no
// overflow).  A NULL text reads as 0.
int32_t readDecimal(const char *text);

}  // namespace kw::play
