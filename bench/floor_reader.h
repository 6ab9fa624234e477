// The floor the library is measured against: the least any reader that keeps
// one heap block per event can do.  It walks the image's chunks and events
// (bounded by the bytes that are there), mallocs one block of the event
// record's size per event, links the blocks, and later frees them.
#pragma once

#include <cstdint>

#include "kwmidi.h"

namespace kw::bench {

struct FloorList {
    MIDIEvent *first = nullptr;
    MIDIEvent *last = nullptr;
    uint32_t count = 0;
};

FloorList floorBuild(const uint8_t *image, uint32_t length);
void floorFree(FloorList &list);
// The same walk with no allocation at all: counts events and data bytes.
uint64_t floorWalk(const uint8_t *image, uint32_t length, uint32_t &events);

} // namespace kw::bench
