// The summary of a song that `kwhost info` prints and `kwhost play` shows
// before it starts.
#pragma once

#include <cstdio>

#include "song_file.h"

namespace kw::host {

void printSongInfo(std::FILE *out, const SongFile &file);

}  // namespace kw::host
