// kwhost dump FILE...
#include <cstdio>

#include "commands.h"
#include "event_words.h"
#include "options.h"
#include "progress.h"
#include "song_file.h"
#include "time_format.h"

namespace kw::host {

namespace {

const char kHelp[] =
    "usage: kwhost dump FILE...\n"
    "Prints every event in time order, one per line: tick, milliseconds,\n"
    "measure:beat:tick (from 1:1:0), track, status byte (and meta type) and the\n"
    "event in words.  The output is meant to be compared with diff.\n"
    "FILE '-' is standard input.  With several files, each one's lines follow a\n"
    "line '==> FILE <=='.";

// Every event of the song, one line each, under a line naming the columns.
void printEvents(SongFile &file) {
    std::printf("%10s %10s %-12s %5s  %-5s  %s\n", "# tick", "ms", "m:b:t", "track", "st", "event");
    uint64_t done = 0;
    for (const MIDIEvent *e = file.song().first; e; e = e->next) {
        Progress::count(done++, file.song().numEvents);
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
}

}  // namespace

int runDump(const Args &args) {
    Args files;
    if (int status = readCommandLine("dump", OptionParser(), args, files, kHelp); status >= 0)
        return status;
    if (files.empty()) return usageError("dump", "expects a FILE (or several)");
    return forEachSong(files, printEvents);
}

}  // namespace kw::host
