// The time base of a recording: tempo and division, the tick of a time in
// microseconds, and how far the library's timing of the file would drift
// from the times recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kw::host {

struct TickScale {
    uint32_t tempo = 500000;  // microseconds per quarter note (120 bpm)
    uint32_t division = 500;  // ticks per quarter note: with 120 bpm, 1 tick = 1 ms

    // The tick nearest to `us` microseconds after the first message.
    uint64_t tickAt(uint64_t us) const {
        return (us * division * 2 + tempo) / (uint64_t{2} * tempo);
    }
    // The library's timing pass counts whole microseconds per tick, so a
    // tick of tempo/division with a fraction is replayed short by that
    // fraction: the part of every second lost, 0 when none.
    double drift() const;
};

// "120" or "92.5" beats per minute as microseconds per quarter note
// (rounded); nothing when the text is no number or the tempo does not fit
// the three bytes of a tempo event.
std::optional<uint32_t> tempoFromBpm(const std::string &text);
// Beats per minute of a tempo, as short as it goes: "120", "92.5".
std::string bpmText(uint32_t tempo);
// A warning when the scale drifts, else "".
std::string driftWarning(const TickScale &scale);

}  // namespace kw::host
