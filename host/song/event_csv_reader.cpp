// readSongCsv: the CSV form of a song (see event_csv.h) back into a song.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "event_csv.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

// The limit leaves room for the count: a highest track of 32766 means 32767 tracks, the largest
// signed 16-bit value.
constexpr uint32_t kMaxTrack = 32766;  // track numbers are 16-bit signed

// Lets a unique_ptr release an event through the library, so events collected before an error are
// freed on each early return.
struct EventFree {
    void operator()(MIDIEvent *e) const { MIDIFreeEvent(e); }
};
using EventPtr = std::unique_ptr<MIDIEvent, EventFree>;

// Splits RFC 4180 records: fields separated by commas, a record ends at CRLF
// or LF, a field in double quotes may hold commas, line breaks and doubled
// quotes.
class CsvSplitter {
  public:
    // Only a reference is kept, so the text must outlive the splitter.
    explicit CsvSplitter(const std::string &text) : t_(text) {}

    // The next record into `fields`; false at the end of the text or on an
    // error (then `error` is set).  `line` is where the record starts.
    bool next(std::vector<std::string> &fields, size_t &line, std::string &error) {
        // A text that ends in a line break gives no extra empty record, because the position is
        // then already at the end.
        fields.clear();
        if (pos_ >= t_.size()) return false;
        line = line_;
        std::string f;
        for (;;) {
            if (pos_ < t_.size() && t_[pos_] == '"') {
                ++pos_;
                // Inside quotes two quotes stand for one and a single quote closes the field:
                // "a""b" reads as a"b. Commas and line breaks are taken as they come.
                for (;;) {
                    if (pos_ >= t_.size()) {
                        error = "a quoted field is not closed";
                        return false;
                    }
                    char c = t_[pos_++];
                    if (c == '"') {
                        if (pos_ < t_.size() && t_[pos_] == '"') {
                            f += '"';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    // Line feeds inside a field count too, so the line numbers of later records
                    // still match the text.
                    if (c == '\n') ++line_;
                    f += c;
                }
                if (pos_ < t_.size() && t_[pos_] != ',' && t_[pos_] != '\n' && t_[pos_] != '\r') {
                    error = "text after the closing quote of a field";
                    return false;
                }
            } else {
                while (pos_ < t_.size() && t_[pos_] != ',' && t_[pos_] != '\n' &&
                       t_[pos_] != '\r') {
                    if (t_[pos_] == '"') {
                        error = "a quote inside a field that does not start with one";
                        return false;
                    }
                    f += t_[pos_++];
                }
            }
            // The string is cleared after the move because a moved-from string has no specified
            // content, and the next field is appended to it.
            fields.push_back(std::move(f));
            f.clear();
            // A comma promises another field, even at the end of the text: "a," gives two fields,
            // the second one empty.
            if (pos_ < t_.size() && t_[pos_] == ',') {
                ++pos_;
                continue;
            }
            // Both steps are optional, so CRLF, LF, a lone CR and the end of the text each close
            // the record.
            if (pos_ < t_.size() && t_[pos_] == '\r') ++pos_;
            if (pos_ < t_.size() && t_[pos_] == '\n') ++pos_;
            ++line_;
            return true;
        }
    }

  private:
    const std::string &t_;
    size_t pos_ = 0;
    size_t line_ = 1;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two digits make a byte, the high half first: "4D54" gives 4D and 54. Empty text is valid and
// gives no bytes. On failure `bytes` may hold the part read so far.
bool parseHex(const std::string &text, std::vector<uint8_t> &bytes) {
    if (text.size() % 2) return false;
    bytes.clear();
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

// The size is tested first because parseHex accepts empty text, and b[0] would then not exist.
std::optional<uint8_t> parseHexByte(const std::string &text) {
    std::vector<uint8_t> b;
    if (text.size() != 2 || !parseHex(text, b)) return std::nullopt;
    return b[0];
}

// The values index a record's fields, so their order is the order of the columns in the file, and
// kNames must follow it.
enum Column {
    kRecord,
    kTrack,
    kTick,
    kMs,
    kMusical,
    kStatus,
    kType,
    kLength,
    kData,
    kWords,
    kCount
};
const char *const kNames[kCount] = {"record", "track", "tick",   "ms",   "musical",
                                    "status", "type",  "length", "data", "words"};

// One record's fields, checked column by column.
struct Row {
    // Both members are borrowed: a Row is good only until the splitter fills the same vector with
    // the next record.
    const std::vector<std::string> &f;
    std::string &error;

    // The result is always false, so a check can set the message and return in one statement.
    bool fail(const std::string &what) {
        error = what;
        return false;
    }
    bool empty(Column c) {
        if (f[c].empty()) return true;
        return fail(std::string("a ") + f[kRecord] + " record leaves " + kNames[c] + " empty");
    }
    // `value` is written only when the check passes; the caller's default stays otherwise.
    bool number(Column c, uint32_t max, uint32_t &value) {
        std::optional<uint32_t> v = parseUnsigned(f[c]);
        if (!v || *v > max)
            return fail(std::string(kNames[c]) + " '" + f[c] + "' is not a number from 0 to " +
                        std::to_string(max));
        value = *v;
        return true;
    }
    bool hexByte(Column c, uint8_t &value) {
        std::optional<uint8_t> v = parseHexByte(f[c]);
        if (!v)
            return fail(std::string(kNames[c]) + " '" + f[c] + "' is not a byte in 2 hex digits");
        value = *v;
        return true;
    }
    // The length column is a cross-check on the data and counts bytes, not digits: data 4D54 needs
    // length 2.
    bool data(std::vector<uint8_t> &bytes) {
        uint32_t length = 0;
        if (!number(kLength, UINT32_MAX, length)) return false;
        if (!parseHex(f[kData], bytes))
            return fail("data is not bytes in hex digits (two digits a byte, nothing between)");
        if (bytes.size() != length)
            return fail("length " + f[kLength] + " but data holds " + std::to_string(bytes.size()) +
                        " bytes");
        return true;
    }
};

// Each byte is widened to unsigned before the shift; a byte promoted to int and shifted by 24
// could reach the sign bit.
uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

}  // namespace

// Works in two passes. The loop checks each record by itself, puts the header and chunks straight
// into `out` and sets events and end records aside. What depends on several records is checked
// after it, so an end record may stand before its track's events. Only then are the tracks made
// and the events inserted. On failure `out` may already hold a header, chunks or ends.
bool readSongCsv(const std::string &text, CsvSong &out, std::string &error) {
    CsvSplitter splitter(text);
    std::vector<std::string> fields;
    size_t line = 0;
    std::string problem;
    auto failAt = [&](size_t at, const std::string &what) {
        error = "line " + std::to_string(at) + ": " + what;
        return false;
    };

    bool columnsSeen = false;
    size_t headerLine = 0;
    // The events wait here until the tracks exist; eventLines runs parallel to it, so that a later
    // check can name the line of event i.
    std::vector<EventPtr> events;
    std::vector<size_t> eventLines;
    // The map is ordered by track, which makes its last entry the highest track number.
    std::map<uint32_t, std::pair<uint32_t, size_t>> ends;  // track -> tick, line
    std::vector<uint8_t> bytes;
    size_t lastLine = 0;

    while (splitter.next(fields, line, problem)) {
        lastLine = line;
        if (fields.size() == 1 && fields[0].empty()) continue;  // a blank line
        if (!columnsSeen) {
            // The names are compared after splitting, so a column line with quoted names is
            // accepted as well.
            std::string joined;
            for (size_t i = 0; i < fields.size(); ++i) joined += (i ? "," : "") + fields[i];
            if (joined != kCsvColumns)
                return failAt(line, std::string("expected the column line '") + kCsvColumns + "'");
            columnsSeen = true;
            continue;
        }
        if (fields.size() != kCount)
            return failAt(line, std::to_string(fields.size()) + " fields, expected " +
                                    std::to_string(kCount) + " (" + kCsvColumns + ")");
        // The ms, musical and words columns are not looked at by any branch below: editing them
        // does not change the song.
        Row row{fields, problem};
        const std::string &kind = fields[kRecord];
        if (kind == "header") {
            // Lines are counted from 1, so 0 means that no header has been read.
            if (headerLine)
                return failAt(line, "a second header record (the first is on line " +
                                        std::to_string(headerLine) + ")");
            if (!row.empty(kTrack) || !row.empty(kTick) || !row.empty(kStatus) ||
                !row.empty(kType) || !row.data(bytes))
                return failAt(line, problem);
            // A chunk of no data bytes ends reading: nothing after it would be read.
            if (bytes.empty()) return failAt(line, "a header record holds at least one byte");
            headerLine = line;
            out.header = bytes;
        } else if (kind == "chunk") {
            if (!row.empty(kTrack) || !row.empty(kTick) || !row.empty(kStatus) ||
                !row.empty(kType) || !row.data(bytes))
                return failAt(line, problem);
            // The size test comes first, so that the four length bytes exist when they are read.
            // With 12 bytes of data the length field must be 00 00 00 04.
            if (bytes.size() < 9 || be32(bytes.data() + 4) != bytes.size() - 8)
                return failAt(line,
                              "a chunk's data is its 4-byte identifier, its length in 4 bytes "
                              "(big-endian) and that many bytes, at least one");
            // The contents of these chunks come from the header, event and end records instead. A
            // track chunk kept here would also upset placeImageFacts, which numbers tracks by
            // counting MTrk chunks.
            if (std::memcmp(bytes.data(), "MThd", 4) == 0 ||
                std::memcmp(bytes.data(), "MTrk", 4) == 0)
                return failAt(line, "a chunk record cannot hold an MThd or MTrk chunk");
            size_t size = bytes.size();
            // The fixed fields and the bytes share one block. `size` covers the whole chunk, its
            // identifier and length field included.
            auto *k = static_cast<MIDIChunk *>(std::malloc(offsetof(MIDIChunk, bytes) + size));
            if (!k) return failAt(line, "out of memory");
            k->size = static_cast<uint32_t>(size);
            std::memcpy(k->bytes, bytes.data(), size);
            k->next = nullptr;
            // Chunks are linked at the tail to keep the order of their records; firstChunk is set
            // only when the list was empty.
            k->prev = out.song.lastChunk;
            (out.song.lastChunk ? out.song.lastChunk->next : out.song.firstChunk) = k;
            out.song.lastChunk = k;
        } else if (kind == "event") {
            uint32_t track = 0, tick = 0;
            uint8_t status = 0, type = 0;
            if (!row.number(kTrack, kMaxTrack, track) || !row.number(kTick, UINT32_MAX, tick) ||
                !row.hexByte(kStatus, status))
                return failAt(line, problem);
            // What passes is 80 to F0, F7 and FF. Data bytes below 80 and the other system
            // messages (F1 to F6, F8 to FE) are refused.
            if (status < 0x80 || (status > 0xF0 && status != 0xF7 && status != 0xFF))
                return failAt(line, "status " + fields[kStatus] +
                                        " is not a channel message (80-EF), system exclusive "
                                        "(F0, F7) or meta event (FF)");
            // Only a meta event has a type. For other events the column must be empty and the type
            // stays 0.
            if (status == 0xFF) {
                if (!row.hexByte(kType, type)) return failAt(line, problem);
                if (type == 0x2F)
                    return failAt(line, "an end-of-track event is an end record, not an event");
            } else if (!row.empty(kType)) {
                return failAt(line, problem);
            }
            if (!row.data(bytes)) return failAt(line, problem);
            if (status < 0xF0) {
                // The mask picks out C0 to DF, program change and channel pressure, which carry
                // one data byte. D5 & E0 is C0, so one byte; 93 & E0 is 80, so two.
                size_t want = (status & 0xE0) == 0xC0 ? 1 : 2;
                if (bytes.size() != want)
                    return failAt(line, "a channel message with status " + fields[kStatus] +
                                            " has " + std::to_string(want) + " data byte" +
                                            (want == 1 ? "" : "s"));
            }
            EventPtr e(MIDINewEvent(static_cast<uint32_t>(bytes.size())));
            if (!e) return failAt(line, "out of memory");
            e->mTime = tick;
            e->track = static_cast<int16_t>(track);
            e->status = status;
            e->type = type;
            if (!bytes.empty()) std::memcpy(e->data, bytes.data(), bytes.size());
            events.push_back(std::move(e));
            eventLines.push_back(line);
        } else if (kind == "end") {
            uint32_t track = 0, tick = 0;
            uint8_t status = 0, type = 0;
            if (!row.number(kTrack, kMaxTrack, track) || !row.number(kTick, UINT32_MAX, tick) ||
                !row.hexByte(kStatus, status) || !row.hexByte(kType, type) || !row.data(bytes))
                return failAt(line, problem);
            if (status != 0xFF || type != 0x2F || !bytes.empty())
                return failAt(line, "an end record is status FF, type 2F, length 0, no data");
            // emplace leaves an existing entry alone, so on a duplicate `at` still holds the first
            // record's line for the message.
            auto [at, fresh] = ends.emplace(track, std::make_pair(tick, line));
            if (!fresh)
                return failAt(line, "a second end record for track " + fields[kTrack] +
                                        " (the first is on line " +
                                        std::to_string(at->second.second) + ")");
        } else {
            return failAt(line,
                          "unknown record '" + kind + "' (expected header, chunk, event or end)");
        }
    }
    // next() returns false both at the end of the text and on an error; only the message tells
    // them apart. `line` is then the start of the record that failed.
    if (!problem.empty()) return failAt(line, problem);
    if (!columnsSeen)
        return failAt(1, std::string("expected the column line '") + kCsvColumns + "'");
    if (!headerLine) return failAt(lastLine, "no header record");

    // One track per end record, numbered from 0 without gaps.
    uint32_t numTracks = ends.empty() ? 0 : ends.rbegin()->first + 1;
    std::vector<uint32_t> lastTick(numTracks, 0);
    for (size_t i = 0; i < events.size(); ++i) {
        uint32_t track = static_cast<uint32_t>(events[i]->track);
        // The first test catches tracks above the highest end record, the second catches gaps
        // below it.
        if (track >= numTracks || !ends.count(track))
            return failAt(eventLines[i],
                          "event of track " + std::to_string(track) + ", which has no end record");
        lastTick[track] = std::max(lastTick[track], events[i]->mTime);
    }
    // End records for tracks 0 and 2 give numTracks 3, and t = 1 is then reported as missing.
    // Since the loop goes up by one and stops at a gap, the ticks are appended in track order.
    for (uint32_t t = 0; t < numTracks; ++t) {
        auto it = ends.find(t);
        if (it == ends.end())
            return failAt(ends.rbegin()->second.second,
                          "no end record for track " + std::to_string(t) +
                              ": tracks are numbered from 0 without gaps");
        // An end at the same tick as the last event is allowed; only an earlier one is refused.
        if (it->second.first < lastTick[t])
            return failAt(it->second.second, "track " + std::to_string(t) + " ends at tick " +
                                                 std::to_string(it->second.first) +
                                                 " before its event at tick " +
                                                 std::to_string(lastTick[t]));
        out.ends.push_back(it->second.first);
    }

    MIDISong &song = out.song;
    // Bytes 2 and 3, the header's own track count, are passed over: the number of tracks comes
    // from the end records. A header of another length leaves format and division as they were.
    // Division bytes 01 E0 give 480; a first byte of 80 or more gives a negative value.
    if (out.header->size() == 6) {
        const uint8_t *h = out.header->data();
        song.format = static_cast<int16_t>(h[0] << 8 | h[1]);
        song.division = static_cast<int16_t>(h[4] << 8 | h[5]);
    }
    if (numTracks) {
        // Success is judged by the song's track count afterwards.
        MIDIInsertTrks(&song, 0, static_cast<int32_t>(numTracks));
        if (static_cast<uint32_t>(song.numTracks) != numTracks)
            return failAt(lastLine, "out of memory");
    }
    // release() hands each event over to the song, so the vector no longer frees it. This comes
    // after all checks, when no further return can fail.
    for (EventPtr &e : events) MIDIInsert(&song, song.last, e.release());
    // Records may come in any tick order, while code that walks the song, such as trackEndTicks,
    // needs the list in time order.
    MIDISort(&song);
    return true;
}

}  // namespace kw::host
