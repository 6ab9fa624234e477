// Writing and deleting the temporary MIDI file of a file-based player.
#pragma once

#include <cstdint>

#include "kwmidi.h"
#include "temp_name.h"

namespace kw::play {

// The file as a player keeps it: the name built by PlayInit (empty when it
// could not be built) and whether a start has opened it for writing.
struct TempFile {
    char name[kTempNameSize];
    int32_t written;
};

enum class TempWrite {
    Written,  // the file holds the song from the start position on
    Nothing,  // nothing lies at or after the start position; no file written
    Failed,   // the file could not be made; `error` says why
};

struct TempWriteResult {
    TempWrite what;
    int32_t error;  // an errno value when Failed, else 0
};

// Writes the bytes to `name`, made the safe way for a predictable name in a
// shared directory: a leftover regular file of this user's with one link is
// removed and the file created anew (O_EXCL, permissions 0600), so nothing
// that already exists is written through; a symbolic link, a file of
// another user, one with a second hard link or anything but a regular file
// under the name refuses the write.
// `written` is set to 1 as soon as the file is open for writing.
// Returns 0 or an errno value.
int32_t writeFileImage(const char *name, const uint8_t *bytes, uint32_t size, int32_t &written);

// MakeTempImage and the writing of the file: what PlayStart does after it
// has stopped the previous playback.
TempWriteResult writeTempSong(TempFile &file, const MIDISong *song, uint32_t start, int32_t leadIn);

// Deletes the file if a start has written it; a failure is not reported.
void deleteTempFile(const TempFile &file);

}  // namespace kw::play
