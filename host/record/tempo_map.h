// The tick of a moment in a timed song, to the microsecond, by the same
// arithmetic the library's timing pass uses (whole microseconds per tick from
// each tempo event on), so a recorded message lands on the tick of the song's
// event that sounded with it.
#pragma once

#include <cstdint>
#include <vector>

#include "kwmidi.h"

namespace kw::host {

class TempoMap {
  public:
    // `song`: sorted and timed (MIDISort, MIDITime); read only here.
    explicit TempoMap(const MIDISong &song);
    // The tick nearest to `us` microseconds after the song's start.
    uint64_t tickAt(uint64_t us) const;
    // Microseconds from the song's start to `tick`, as the song is timed.
    uint64_t usAt(uint32_t tick) const;

  private:
    struct Segment {
        uint32_t tick;       // where a tempo takes over
        uint64_t us;         // its time
        uint32_t usPerTick;  // whole microseconds per tick from there on
    };
    const Segment &segmentForUs(uint64_t us) const;
    const Segment &segmentForTick(uint32_t tick) const;
    std::vector<Segment> segments_;
};

}  // namespace kw::host
