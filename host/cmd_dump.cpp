// kwhost dump [--csv | --json] FILE...
#include <cstdio>
#include <cstring>
#include <new>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "song/event_csv.h"
#include "song/song_file.h"
#include "terminal/progress.h"
#include "words/event_words.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

// The column names are spelled out here a second time; the table itself prints kCsvColumns, so a
// change to the columns has to be made in both places.
const char kHelp[] =
    "usage: kwhost dump [--csv | --json] FILE...\n"
    "Prints every event in time order, one per line: tick, milliseconds,\n"
    "measure:beat:tick (from 1:1:0), track, status byte (and meta type) and the\n"
    "event in words; a last comment line gives the end of the song (the last\n"
    "end-of-track event).  The output is meant to be compared with diff.\n"
    "FILE '-' is standard input.  With several files, each one's lines follow a\n"
    "line '==> FILE <=='.\n"
    "  --csv    a table (RFC 4180) that 'kwhost undump' builds the file back\n"
    "           from, one record a line, with the columns\n"
    "             record,track,tick,ms,musical,status,type,length,data,words\n"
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
    "           header record also has format, tracks and division";

// The song as a table (--csv) or as JSON (--json); see event_csv.h.
void printTable(SongFile &file, bool json) {
    // Decides where the commas go: each JSON record but the first writes the separator before
    // itself, so the last one is not followed by a comma.
    bool first = true;
    if (json)
        std::fputs("{\"records\": [\n", stdout);
    else
        std::printf("%s\n", kCsvColumns);
    bool done = forEachRecord(file.song(), file.imageFacts(), [&](const SongRecord &r) {
        if (json) {
            std::fputs(first ? "  " : ",\n  ", stdout);
            std::fputs(jsonObject(r).c_str(), stdout);
        } else {
            // Nothing is added after the line, so csvLine has to bring its own line end.
            std::fputs(csvLine(r).c_str(), stdout);
        }
        first = false;
    });
    // A walk that did not finish is reported as lack of memory. The exception leaves before the
    // closing brackets are written, so the JSON printed so far stays incomplete.
    if (!done) throw std::bad_alloc();
    // Without records the opening line already ended with a newline, so only the brackets follow;
    // otherwise the last record's line is ended first.
    if (json) std::fputs(first ? "]}\n" : "\n]}\n", stdout);
}

// Every event of the song, one line each, under a line naming the columns.
void printEvents(SongFile &file) {
    // The widths are those of the event lines and of the closing line below; change all three
    // together or the columns drift apart.
    std::printf("%10s %10s %-12s %5s  %-5s  %s\n", "# tick", "ms", "m:b:t", "track", "st", "event");
    uint64_t done = 0;
    for (const MIDIEvent *e = file.song().first; e; e = e->next) {
        Progress::count(done++, file.song().numEvents);
        char status[8];
        // The meta events share the status FF, so the type is added to tell them apart: type 51
        // shows as "FF 51", while a channel event shows its status alone, such as "90". The
        // longest text takes six of the eight bytes with its NUL.
        if (e->status == 0xFF)
            std::snprintf(status, sizeof status, "FF %02X", e->type);
        else
            std::snprintf(status, sizeof status, "%02X", e->status);
        // A file without a usable division has no times; the dash keeps the column filled, so the
        // fields after it stay in place.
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
    // The mark and blank plus eight digits make the same ten columns as the tick in the event
    // lines.
    std::printf("# %8u %10s %-12s %5s  %-5s  %s\n", end, endMs.c_str(), endMbt.c_str(), "-",
                "FF 2F", "end of song (the last end-of-track event)");
}

}  // namespace

int runDump(const Args &args) {
    int table = 0;  // 1 --csv, 2 --json
    auto choose = [&](int t) {
        // The inner function runs later, while the command line is read. It therefore copies t,
        // which is gone by then, but refers to table, which has to outlive the parser. Giving
        // --csv twice passes, as the value is the same; --csv with --json returns the message.
        return [&table, t]() -> std::string {
            if (table && table != t) return "--csv and --json exclude each other";
            table = t;
            return "";
        };
    };
    OptionParser parser;
    parser.flag("csv", choose(1)).flag("json", choose(2));
    Args files;
    // Zero or more is the exit status of a command that is already finished; a negative value
    // means go on with the files collected.
    if (int status = readCommandLine("dump", parser, args, files, kHelp); status >= 0)
        return status;
    if (files.empty()) return usageError("dump", "expects a FILE (or several)");
    // Both tables share printTable, and the number kept from the option says which one it writes.
    if (table) return forEachSong(files, [&](SongFile &file) { printTable(file, table == 2); });
    return forEachSong(files, printEvents);
}

}  // namespace kw::host
