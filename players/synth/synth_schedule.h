// Where in the audio stream an event sounds: the frame its millisecond time
// maps to, counted from the frame at which the timed walk began.  The
// synthesizer renders in blocks of kBlockFrames counted from that frame, and
// an event is applied just before the block that holds its frame.
#pragma once

#include <cstdint>

namespace kw::play {

constexpr uint32_t kBlockFrames = 64;

// Frames from the walk's start to the event at `ms` (at or after `startMs`).
uint64_t frameOfTime(uint32_t ms, uint32_t startMs, uint32_t rate) noexcept;
// Whether the block starting at `blockStart` (relative to the walk's start)
// still lies wholly before `frame`, so it is rendered before the event.
inline bool blockBefore(uint64_t blockStart, uint64_t frame) noexcept {
    return blockStart + kBlockFrames <= frame;
}
// Milliseconds on the 32-bit counter for a frame count.
uint32_t msOfFrames(uint64_t frames, uint32_t rate) noexcept;

}  // namespace kw::play
