// The name of the temporary MIDI file a file-based player writes.
#pragma once

#include <cstddef>

namespace kw::play {

// 259 characters and the terminating zero.
constexpr std::size_t kTempNameSize = 260;

// Builds <directory>/KWPL<pid in lower-case hex>.MID.  The directory is TMP,
// else TEMP, else TMPDIR, else /tmp (a variable set to the empty text counts
// as not set); a relative one is made absolute from the current directory.  Returns false and
// leaves `name` empty when the name would not fit in 259 characters: a cut name would be some other
// file.
bool buildTempName(char (&name)[kTempNameSize]);

}  // namespace kw::play
