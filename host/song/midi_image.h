// What a Standard MIDI File image holds beyond the song record: the header
// chunk's bytes as they stand and the tick of each track's end-of-track event.
// Read with the same chunk walk as the library's reader, so the n-th track
// found here is the song's track n; and written back into an image that
// MIDIUnparse made.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kwmidi.h"
#include "track_scan.h"

namespace kw::host {

struct ImageFacts {
    // The data bytes of the header chunk the song's format and division came
    // from: the last usable one, else the first one; none without any.
    std::optional<std::vector<uint8_t>> header;
    // Per track read: the tick of its end-of-track event; none when the track
    // has none (reading stopped before it).
    std::vector<std::optional<uint32_t>> trackEnds;
};

// The header from `image`; the track ends from `scan`, the scan of the same image.
ImageFacts readImageFacts(const uint8_t *image, uint32_t length, const FileScan &scan);

// Where each track of `song` ends: its end-of-track tick from `facts`, else
// (no end-of-track event) its last event's tick, 0 for a track without events.
// One entry per track of the song; the list must be in time order.
std::vector<uint32_t> trackEndTicks(const MIDISong &song, const ImageFacts &facts);

// The image MIDIUnparse made of `song`, with its header chunk's data replaced
// by `header` (none: no header chunk at all) and each track's closing
// end-of-track event moved to `ends[track]` (at least the track's last tick;
// a track without an entry keeps its end at its last event).
std::vector<uint8_t> placeImageFacts(const MIDISong &song, const uint8_t *image, uint32_t length,
                                     const std::optional<std::vector<uint8_t>> &header,
                                     const std::vector<uint32_t> &ends);

}  // namespace kw::host
