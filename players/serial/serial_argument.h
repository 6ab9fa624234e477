// One PlayInit argument of the serial player: a device name, optionally ':'
// and a bit rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw::play {

// Device name and rate, at most 79 characters together.
constexpr std::size_t kSerialArgumentSize = 80;

struct SerialArgument {
    char name[kSerialArgumentSize] = {};  // the text before the first ':' of the cut argument
    bool hasRate = false;                 // a ':' was there
    int32_t rate = 0;                     // the decimal number after it (see parseSignedDecimal)
};

// "/dev/ttyS0:31250" -> name "/dev/ttyS0", rate 31250.  Only the first 79
// characters of the argument count.
SerialArgument parseSerialArgument(const char *argument) noexcept;

}  // namespace kw::play
