// The play loop: starts a loaded player, follows it to the end of the song or
// to Ctrl-C with a progress line, prints every MIDI message the monitor reads
// back, and leaves the player cleaned up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "play/transport/transport.h"
#include "player_module.h"
#include "song/song_file.h"
#include "terminal/controller_reset.h"
#include "terminal/interrupt_scope.h"
#include "terminal/pty_monitor.h"

namespace kw::host {

enum class PlayOutcome { Finished, Interrupted, OutputGone, StartFailed };

struct PlayResult {
    PlayOutcome outcome = PlayOutcome::Finished;
    int32_t code = 0;  // PlayStart's code when it failed, else PlayCleanup's
};

// `file` must be marked for `startMs` (MIDIRescan) and `player` initialised.
// `monitor` may be null.  Playback ends at the song's end, at Ctrl-C, or when
// standard output's reader goes; the last two stop the player, so its end
// reset is sent.  PlayCleanup has been called when this returns.
PlayResult runPlayLoop(SongFile &file, LoadedPlayer &player, PtyMonitor *monitor, uint32_t startMs);

// The same under the controls of `transport`, which decides where each round
// starts (its start tick) and when playback ends; with `keys`, the keyboard
// steers it when standard input is a terminal.  The song given to the player
// is the transport's, marked here for each start.
PlayResult runPlayLoop(SongFile &file, LoadedPlayer &player, PtyMonitor *monitor,
                       Transport &transport, bool keys);

}  // namespace kw::host
