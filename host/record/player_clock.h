// When, on the machine's monotonic clock, a playing plug-in reaches a
// position: the moment its position (PlayPos, whole milliseconds) passes it,
// watched closely, so the answer is good to a fraction of a millisecond.
// The inputs stamp what they read on the same clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "loader/loaded_player.h"

namespace kw::host {

// Microseconds of CLOCK_MONOTONIC now.
uint64_t monotonicUs();

// Waits until `player` (started) passes `positionMs` and returns the
// monotonic microseconds of that moment; nothing when playback ends first or
// `interrupted` says to stop.  The position must lie far enough after the
// start (the player's reset and chase come first): a lead-in of half a
// second does.
std::optional<uint64_t> whenPlayerReaches(play::LoadedPlayer &player, uint32_t positionMs,
                                          const std::function<bool()> &interrupted);

}  // namespace kw::host
