// A song as a table: `kwhost dump --csv` and `--json` write it, `kwhost
// undump` reads the CSV form back.  One record per line:
//   header  the header chunk's data bytes (format, tracks, division)
//   chunk   a foreign chunk, whole (identifier, length, data)
//   event   one event: track, tick, ms, musical time, status, meta type, data
//   end     a track's end-of-track event
// Numbers are decimal, status, type and data upper-case hex without blanks;
// the last column has the record in words.  Nothing but the words and the
// derived times (ms, musical) is needed to build the file back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kwmidi.h"
#include "midi_image.h"

namespace kw::host {

// The CSV column line, without its line end.
extern const char kCsvColumns[];

struct SongRecord {
    enum class Kind { Header, Chunk, Event, End };
    Kind kind = Kind::Event;
    int track = -1;  // event, end
    uint32_t tick = 0;
    std::optional<uint32_t> ms;  // event, end, in a timed song
    std::string musical;         // event, end, in a timed song: "1:1:0"
    int status = -1;             // event, end
    int type = -1;               // meta events and end
    const uint8_t *data = nullptr;
    uint32_t length = 0;
    std::string words;
};

// Every record of a song that is sorted, in the order they are written:
// header, chunks, then events and track ends in time order (a track's end
// after its own events at that tick).  Each track's end-of-track event (where
// `facts` places it) is added to the song first, and the song is timed again,
// so the ends get their milliseconds and musical times as any event does.
// False when memory runs out.
bool forEachRecord(MIDISong &song, const ImageFacts &facts,
                   const std::function<void(const SongRecord &)> &visit);

// One CSV line ending in "\n", each field quoted as RFC 4180 asks where needed.
std::string csvLine(const SongRecord &record);
// One JSON object, without a trailing comma or line end.
std::string jsonObject(const SongRecord &record);
// A string as a JSON string literal, quotes included.
std::string jsonString(const std::string &text);

// A song read back from the CSV form.
struct CsvSong {
    CsvSong() = default;
    ~CsvSong() { MIDIDrop(&song); }
    CsvSong(const CsvSong &) = delete;
    CsvSong &operator=(const CsvSong &) = delete;

    MIDISong song{};  // sorted; one track per end record
    std::optional<std::vector<uint8_t>> header;
    std::vector<uint32_t> ends;  // per track
};

// Reads the CSV form in `text` into `out`.  On a malformed table returns
// false with "line N: what is wrong" in `error`.
bool readSongCsv(const std::string &text, CsvSong &out, std::string &error);

}  // namespace kw::host
