// kwhost dump [--csv | --json] FILE
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "event_csv.h"
#include "event_words.h"
#include "song_file.h"
#include "time_format.h"

namespace kw::host {

namespace {

// The song as a table (--csv) or as JSON (--json); see event_csv.h.
int dumpTable(SongFile &file, bool json) {
    std::vector<uint8_t> bytes;
    std::string error;
    RiffMidi riff;
    // The header chunk and track ends are read from the file itself: the
    // song record does not keep them.
    if (!readWholeFile(file.path(), bytes, error) ||
        !findRiffMidi(bytes.data(), bytes.size(), false, riff, error))
        return fail(file.path(), error);
    const uint8_t *image = bytes.data() + (riff.wrapped ? riff.dataOffset : 0);
    uint32_t length = riff.wrapped ? riff.dataLength : static_cast<uint32_t>(bytes.size());
    ImageFacts facts = readImageFacts(image, length);
    bool first = true;
    if (json)
        std::fputs("{\"records\": [\n", stdout);
    else
        std::printf("%s\n", kCsvColumns);
    bool done = forEachRecord(file.song(), facts, [&](const SongRecord &r) {
        if (json) {
            std::fputs(first ? "  " : ",\n  ", stdout);
            std::fputs(jsonObject(r).c_str(), stdout);
        } else {
            std::fputs(csvLine(r).c_str(), stdout);
        }
        first = false;
    });
    if (!done) return fail(file.path(), "out of memory");
    if (json) std::fputs(first ? "]}\n" : "\n]}\n", stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return fail("standard output", std::strerror(errno));
    return 0;
}

}  // namespace

int runDump(const Args &args) {
    std::vector<std::string> files;
    int table = 0;  // 1 --csv, 2 --json
    for (const std::string &a : args) {
        if (isHelp(a)) {
            std::printf(
                "usage: kwhost dump [--csv | --json] FILE\n"
                "Prints every event in time order, one per line: tick, milliseconds,\n"
                "measure:beat:tick (from 1:1:0), track, status byte (and meta type) and the\n"
                "event in words; a last comment line gives the end of the song (the last\n"
                "end-of-track event).  The output is meant to be compared with diff.\n"
                "  --csv    a table (RFC 4180) that 'kwhost undump' builds the file back\n"
                "           from, one record a line, with the columns\n"
                "             %s\n"
                "           record  header (the header chunk's data bytes), chunk (a\n"
                "                   foreign chunk, whole), event, or end (a track's end)\n"
                "           track   event and end: track number, from 0\n"
                "           tick    event and end: ticks from the song start\n"
                "           ms      event and end: milliseconds (empty without a division)\n"
                "           musical event and end: measure:beat:tick from 1:1:0 (the same)\n"
                "           status  event: status byte in hex; end: FF\n"
                "           type    meta events: the meta type in hex; end: 2F\n"
                "           length  number of data bytes\n"
                "           data    the data bytes in hex, two digits a byte\n"
                "           words   the record in words\n"
                "  --json   the same records as JSON: {\"records\": [{...}, ...]}; the\n"
                "           header record also has format, tracks and division\n",
                kCsvColumns);
            return 0;
        }
        if (a == "--csv" || a == "--json") {
            int t = a == "--csv" ? 1 : 2;
            if (table && table != t)
                return usageError("dump", "--csv and --json exclude each other");
            table = t;
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("dump", "unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 1) return usageError("dump", "expects exactly one FILE");
    SongFile file;
    std::string error;
    if (!file.load(files[0], error)) return fail(files[0], error);
    if (table) return dumpTable(file, table == 2);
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
