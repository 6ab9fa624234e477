// One event appended to a song being built in memory, for the tests that
// make their songs with the library rather than from bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kwmidi.h"

namespace kw::test {

inline void appendEvent(MIDISong &song, uint32_t tick, int16_t track, uint8_t status,
                        const std::vector<uint8_t> &data, uint8_t type = 0) {
    MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(data.size()));
    e->mTime = tick;
    e->track = track;
    e->status = status;
    e->type = type;
    std::copy(data.begin(), data.end(), e->data);
    MIDIInsert(&song, song.last, e);
}

}  // namespace kw::test
