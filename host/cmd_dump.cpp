// kwhost dump FILE
#include <cstdio>

#include "commands.h"
#include "event_words.h"
#include "song_file.h"
#include "time_format.h"

namespace kw::host {

int runDump(const Args &args) {
    if (!args.empty() && isHelp(args[0])) {
        std::puts(
            "usage: kwhost dump FILE\n"
            "Prints every event in time order, one per line: tick, milliseconds,\n"
            "measure:beat:tick (from 1:1:0), track, status byte (and meta type) and the\n"
            "event in words; a last comment line gives the end of the song (the last\n"
            "end-of-track event).  The output is meant to be compared with diff.");
        return 0;
    }
    if (args.size() != 1) return usageError("dump", "expects exactly one FILE");
    SongFile file;
    std::string error;
    if (!file.load(args[0], error)) return fail(args[0], error);
    std::printf("%10s %10s %-12s %5s  %-5s  %s\n", "# tick", "ms", "m:b:t", "track", "st", "event");
    for (const MIDIEvent *e = file.song().first; e; e = e->next) {
        char status[8];
        if (e->status == 0xFF)
            std::snprintf(status, sizeof status, "FF %02X", e->type);
        else
            std::snprintf(status, sizeof status, "%02X", e->status);
        std::string ms = file.timed() ? std::to_string(e->rTime) : "-";
        std::string mbt = file.timed() ? formatMusical(e->uTime) : "-";
        std::printf("%10u %10s %-12s %5d  %-5s  %s\n", e->mTime, ms.c_str(), mbt.c_str(), e->track,
                    status, describeEvent(*e).c_str());
    }
    // Where the song ends: its last end-of-track event, which may lie after
    // the last event (a rest at the end).  A comment line, like the heading.
    const uint32_t end = file.songEndTick();
    std::string endMs = file.timed() ? std::to_string(file.songEndMs()) : "-";
    std::string endMbt = file.timed() ? formatMusical(file.songEndMusical()) : "-";
    std::printf("# %8u %10s %-12s %5s  %-5s  %s\n", end, endMs.c_str(), endMbt.c_str(), "-",
                "FF 2F", "end of song (the last end-of-track event)");
    return 0;
}

}  // namespace kw::host
