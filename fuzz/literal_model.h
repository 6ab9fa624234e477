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

// The conversions the plain way.  The reference event comes from the search
// the lookups document: NULL before the first event, the last event from its
// key on, else the bisection over the events in list order (what the index
// array holds once MIDIIndex has run after the last change to the list),
// which stops at the first middle whose key is not larger than the position
// while the next one's is, keys in order or not.  The tempo and time
// signature in force are found by walking back along prev from the
// reference event, every time.
enum class LiteralKey { m, r, u };
const MIDIEvent *literalReference(const MIDISong &s, uint32_t position, LiteralKey key);
uint32_t literalTempo(const MIDIEvent *e);  // microseconds per quarter note
struct LiteralSignature {
    uint32_t numerator, denominator;
};
LiteralSignature literalSignature(const MIDIEvent *e);
int32_t literalGetTempo(const MIDISong &s, const MIDIEvent *e);
uint32_t literalMtoR(const MIDISong &s, const MIDIEvent *ref, uint32_t mTime);
uint32_t literalRtoM(const MIDISong &s, const MIDIEvent *ref, uint32_t rTime);
uint32_t literalMtoU(const MIDISong &s, const MIDIEvent *ref, uint32_t mTime);
uint32_t literalUtoM(const MIDISong &s, const MIDIEvent *ref, uint32_t uTime);
uint32_t literalUSub(const MIDISong &s, uint32_t a, uint32_t b);

} // namespace kw::fuzz
