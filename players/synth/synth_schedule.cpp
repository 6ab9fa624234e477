/*
 * Converts between milliseconds and audio frames in 64-bit integers, rounding down: at 44100
 * frames a second, 10 ms is frame 441.
 */
#include "synth/synth_schedule.h"

namespace kw::play {

uint64_t frameOfTime(uint32_t ms, uint32_t startMs, uint32_t rate) noexcept {
    if (ms <= startMs || rate == 0) return 0;
    return uint64_t{ms - startMs} * rate / 1000;
}

uint32_t msOfFrames(uint64_t frames, uint32_t rate) noexcept {
    if (rate == 0) return 0;
    return static_cast<uint32_t>(frames * 1000 / rate);
}

}  // namespace kw::play
