// One recording, from the opening of the MIDI input to the file written:
// the reader thread, the monitor lines, Ctrl-C and a reader of the monitor
// that went, and the counts at the end.
#pragma once

#include <cstdio>

#include "record_options.h"

namespace kw::host {

// `record` once its words are checked: monitor and count lines go to `out`.
// Returns the exit status, as a command does.
int recordToFile(const RecordOptions &options, std::FILE *out);

}  // namespace kw::host
