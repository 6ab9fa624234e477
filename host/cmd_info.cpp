// kwhost info FILE...
#include <cstdio>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "song/song_info.h"

namespace kw::host {

namespace {

const char kHelp[] =
    "usage: kwhost info FILE...\n"
    "Shows the file's format, tracks, division, event count, length in ms and in\n"
    "measures:beats:ticks, its tempo and time-signature map, what was repaired while\n"
    "reading it, the foreign chunks kept, and each track's name, channels and notes.\n"
    "A RIFF MIDI file (.rmi) is read from its data chunk.  When reading stopped at a\n"
    "chunk cut off by the end of the file, it says which chunk, where, how many bytes\n"
    "it claims and how many are there, and whether 'kwhost write --repair' recovers\n"
    "events from it.\n"
    "FILE '-' is standard input.  With several files, each one's lines follow a\n"
    "line '==> FILE <=='.";

}  // namespace

// The command has no options of its own, hence the empty parser. Each file is loaded by
// forEachSong and handed to printSongInfo, the function that play also uses for its heading.
int runInfo(const Args &args) {
    Args files;
    // A status of zero or more ends the command here with that exit status; below zero, files
    // holds the names to show, and an empty list is a usage error.
    if (int status = readCommandLine("info", OptionParser(), args, files, kHelp); status >= 0)
        return status;
    if (files.empty()) return usageError("info", "expects a FILE (or several)");
    return forEachSong(files, [](SongFile &file) { printSongInfo(stdout, file); });
}

}  // namespace kw::host
