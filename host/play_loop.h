// The play loop: starts a loaded player, follows it to the end of the song or
// to Ctrl-C with a progress line, prints every MIDI message the monitor reads
// back, and leaves the player cleaned up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "controller_reset.h"
#include "loader/loaded_player.h"
#include "pty_monitor.h"
#include "song_file.h"
#include "transport/transport.h"

namespace kw::host {

// While it lives, Ctrl-C (and SIGTERM, SIGHUP) only raise a flag, so that
// playback can end in order: PlayStop, PlayCleanup, the terminal restored.
// SIGPIPE is ignored meanwhile: a write to a pipe whose reader went fails
// with EPIPE instead of ending kwhost (see outputGone).
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
    static bool interrupted();
};

// Flushes `out`; true when the reader of the pipe (or socket) it writes to
// has gone (kwhost play ... | head): such output can never be shown again.
bool outputGone(std::FILE *out);
// The same without flushing `out` first, so it never waits on a full pipe:
// for a thread that does not write to `out` itself.
bool readerGone(std::FILE *out);

enum class PlayOutcome { Finished, Interrupted, OutputGone, StartFailed };

struct PlayResult {
    PlayOutcome outcome = PlayOutcome::Finished;
    int32_t code = 0;  // PlayStart's code when it failed, else PlayCleanup's
};

// One line of the monitor: position, bytes, words.
std::string monitorLine(const MonitorItem &item);

// `file` must be marked for `startMs` (MIDIRescan) and `player` initialised.
// `monitor` may be null.  Playback ends at the song's end, at Ctrl-C, or when
// standard output's reader goes; the last two stop the player, so its end
// reset is sent.  PlayCleanup has been called when this returns.
PlayResult runPlayLoop(SongFile &file, play::LoadedPlayer &player, PtyMonitor *monitor,
                       uint32_t startMs);

// The same under the controls of `transport`, which decides where each round
// starts (its start tick) and when playback ends; with `keys`, the keyboard
// steers it when standard input is a terminal.  The song given to the player
// is the transport's, marked here for each start.
PlayResult runPlayLoop(SongFile &file, play::LoadedPlayer &player, PtyMonitor *monitor,
                       Transport &transport, bool keys);

}  // namespace kw::host
