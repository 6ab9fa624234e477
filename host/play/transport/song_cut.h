// A copy of the events of a song that lie before a tick: what a player is
// given to play a loop round or up to a stop position, so that it ends by
// itself exactly there and sends nothing from the cut on.
#pragma once

#include <cstdint>

#include "kwmidi.h"

namespace kw::host {

// Makes `cut` (emptied first) the events of `song` before `endTick`, with the
// song's format, division and track table, then sorted, timed and indexed.
// False when memory could not be had (then `cut` is empty).
bool copySongBefore(const MIDISong &song, uint32_t endTick, MIDISong &cut);

}  // namespace kw::host
