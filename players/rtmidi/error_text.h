// The messages PlayInit of the RTMIDI player puts into `info` for a code.
#pragma once

#include <cstdint>

namespace kw::play {

// Codes of the player's own.
constexpr uint32_t kNoHardwareInstances = 9000;
constexpr uint32_t kInstanceNotFound = 9001;

// The text for `code`, or nullptr for a code without one ("Unknown error").
const char *rtmidiErrorText(uint32_t code) noexcept;

}  // namespace kw::play
