// The part of a song that a file-based player hands on, as a MIDI file image.
#pragma once

#include <cstdint>

#include "kwmidi.h"

namespace kw::play {

// Copies every event of `song` flagged MIDI_EV_PLAY into a scratch song of
// format 1 at 480 ticks per quarter note and 1 ms per tick: events before
// `start` at `leadIn`, the others at rTime - start + leadIn.  A format 0 song
// is spread over 17 tracks, channel n+1 in track n+1.  Writes the scratch song
// with MIDIUnparse and returns the image size, the image (malloc'ed, the
// caller frees it) in *image.  Returns 0, and makes no image, when nothing
// lies at or after `start`, or when memory ran out (then *outOfMemory is set).
uint32_t MakeTempImage(const MIDISong *song, uint8_t **image, uint32_t start, int32_t leadIn,
                       bool *outOfMemory = nullptr);

}  // namespace kw::play
