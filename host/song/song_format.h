// A song changed from one format of Standard MIDI File to another, in memory.
#pragma once

#include "kwmidi.h"

namespace kw::host {

// All events into track 0, one track left.
void toFormat0(MIDISong &song);
// A single track is split: meta and system exclusive events stay in track 0,
// each channel in use gets a track of its own after it, in channel order.
void toFormat1(MIDISong &song);

}  // namespace kw::host
