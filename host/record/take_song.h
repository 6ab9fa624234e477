// The file of a take recorded with --play --take-only: the song's conductor
// track (its tempo, time signatures and other meta events of track 0) and
// the take.
#pragma once

#include "kwmidi.h"
#include "recorder.h"

namespace kw::host {

// Fills the zeroed `out`: track 0 the meta events of `song`'s track 0, track
// 1 what `recorder` holds (recorded into track 1).  False when memory ran out.
bool buildTakeWithConductor(const MIDISong &song, Recorder &recorder, MIDISong &out);

}  // namespace kw::host
