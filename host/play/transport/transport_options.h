// The transport's options, shared by `kwhost play` and `kwhost render`:
// --to, --loop, --loop-count, --tempo, --transpose and --solo, read from the
// command line and then resolved against the loaded song.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "kwmidi.h"
#include "options.h"
#include "transport.h"
#include "words/time_format.h"

namespace kw::host {

struct TransportOptions {
    std::optional<StartPosition> to;
    enum class Loop { None, Range, Markers } loop = Loop::None;
    StartPosition loopStart, loopEnd;
    int loopCount = 0;  // 0: until stopped
    int tempo = 100;    // percent, 25-400
    int transpose = 0;  // semitones, -24..24
    std::set<int> solo;
};

// Adds the options above to `parser`, read into `o`.
void addTransportOptions(OptionParser &parser, TransportOptions &o);
// What is wrong with the options taken together ("" when nothing is).
std::string checkTransportOptions(const TransportOptions &o);

enum class ResolveOutcome { Ok, Usage, Fail };

// Makes `settings` from the options for `song` (sorted, timed, indexed),
// played from `startTick` with the tracks `mute` muted; `endMs` is where the
// song ends.  Usage: a position
// or loop that cannot be (exit 2); Fail: a track the song does not have.
// `error` says which.
ResolveOutcome resolveTransportSettings(const MIDISong &song, const TransportOptions &o,
                                        const std::set<int> &mute, uint32_t startTick,
                                        uint32_t endMs, TransportSettings &settings,
                                        std::string &error);

}  // namespace kw::host
