// kwhost info FILE
#include <cstdio>

#include "commands.h"
#include "song_info.h"

namespace kw::host {

int runInfo(const Args &args) {
    if (!args.empty() && isHelp(args[0])) {
        std::puts(
            "usage: kwhost info FILE\n"
            "Shows the file's format, tracks, division, event count, length in ms and in\n"
            "measures:beats:ticks, its tempo and time-signature map, what was repaired while\n"
            "reading it, the foreign chunks kept, and each track's name, channels and notes.\n"
            "A RIFF MIDI file (.rmi) is read from its data chunk.  When reading stopped at a\n"
            "chunk cut off by the end of the file, it says which chunk, where, how many bytes\n"
            "it claims and how many are there, and whether 'kwhost write --repair' recovers\n"
            "events from it.");
        return 0;
    }
    if (args.size() != 1) return usageError("info", "expects exactly one FILE");
    SongFile file;
    std::string error;
    if (!file.load(args[0], error)) return fail(args[0], error);
    printSongInfo(stdout, file);
    return 0;
}

}  // namespace kw::host
