// One rendering of a song through the synth player into a sound file, from
// the song read to the file in place (or nothing left behind at Ctrl-C).
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "play/transport/transport_options.h"
#include "words/time_format.h"

namespace kw::host {

// With the transport's options (--to, --loop, --tempo, ...), as play has them.
struct RenderOptions : TransportOptions {
    std::string in, out;
    StartPosition from;
    std::set<int> mute;
    std::string soundFont;
    uint32_t rate = 48000;
    uint32_t tailMs = 2000;
    bool flac = false;
};

// Renders as `o` says; the lines for the user go to standard output, problems
// to standard error.  Returns the exit status, as a command does.
int renderToFile(const RenderOptions &o);

}  // namespace kw::host
