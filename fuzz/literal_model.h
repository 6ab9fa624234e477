// The song operations done the plain way, one rule at a time and with the
// quadratic backward walks, on a snapshot of a song.  The fuzzer holds the
// library's fast forms to these on small inputs.
#pragma once

#include <cstdint>
#include <vector>

#include "kwmidi.h"

namespace kw::fuzz {

// The list in time order: stable by (mTime, track).
std::vector<MIDIEvent *> literalSortOrder(const MIDISong &s);

struct LiteralTimes {
    bool computed = false;  // false: the song keeps its times (no usable division)
    std::vector<uint32_t> rTime, uTime;
    uint32_t flags = 0;     // warning bits the pass adds
};
LiteralTimes literalTime(const MIDISong &s);

struct LiteralIndex {
    std::vector<int64_t> partner;  // position of the partner in the list, -1 for none
    std::vector<int32_t> port, bank, program;
    std::vector<MIDITrack> tracks;  // the track table afterwards
};
LiteralIndex literalIndex(const MIDISong &s);

struct LiteralRescan {
    std::vector<uint8_t> marked;
    int32_t result = 0;
};
// Uses the events' partner and port as MIDIIndex left them.
LiteralRescan literalRescan(const MIDISong &s, uint32_t start);

// The image written by walking the whole list once per track.
std::vector<uint8_t> literalUnparse(const MIDISong &s);

} // namespace kw::fuzz
