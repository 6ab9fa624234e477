/*
 * Flattens a song into records and formats each as a CSV line or a JSON object. `forEachRecord`
 * first completes the song with a track end per track, sorts and times it, and then hands the
 * records to the visitor one by one. A record's `data` points into the song or the facts instead
 * of holding a copy, so it is good only while those stay unchanged. Both formatters share the same
 * helpers for kinds, hex and placement.
 */
#include "event_csv.h"

#include <cstdio>

#include "words/event_words.h"
#include "words/time_format.h"

namespace kw::host {

// `csvLine` writes its fields in exactly this order, so the two must change together.
const char kCsvColumns[] = "record,track,tick,ms,musical,status,type,length,data,words";

namespace {

std::string hex(const uint8_t *bytes, uint32_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s(size_t{count} * 2, '0');
    for (uint32_t i = 0; i < count; ++i) {
        s[2 * i] = digits[bytes[i] >> 4];
        s[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return s;
}

// Negative means the field does not apply, and gives an empty column instead of a number.
std::string hexByte(int value) {
    if (value < 0) return "";
    uint8_t b = static_cast<uint8_t>(value);
    return hex(&b, 1);
}

std::string headerWords(const uint8_t *d, uint32_t n) {
    if (n != 6) return "header chunk of " + std::to_string(n) + " data bytes";
    unsigned format = d[0] << 8 | d[1], tracks = d[2] << 8 | d[3], division = d[4] << 8 | d[5];
    std::string s = "format " + std::to_string(format) + ", " + std::to_string(tracks) +
                    (tracks == 1 ? " track, " : " tracks, ");
    // The top bit marks a time-code division, whose high byte is a negative frame rate: bytes E7
    // 28 give 256 - 231 = 25 frames per second and 40 ticks per frame.
    if (division & 0x8000)
        s += "time-code division " + std::to_string(256 - d[4]) + " frames per second, " +
             std::to_string(d[5]) + " ticks per frame";
    else
        s += std::to_string(division) + " ticks per quarter note";
    return s;
}

const char *kindName(SongRecord::Kind kind) {
    switch (kind) {
        case SongRecord::Kind::Header:
            return "header";
        case SongRecord::Kind::Chunk:
            return "chunk";
        case SongRecord::Kind::Event:
            return "event";
        case SongRecord::Kind::End:
            break;
    }
    return "end";
}

// A field as RFC 4180 wants it: quoted when it holds a comma, a quote or a
// line break, with each quote doubled.
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string s = "\"";
    for (char c : text) {
        if (c == '"') s += '"';
        s += c;
    }
    return s + "\"";
}

// True for the kinds that have a place in a track, and so a track, tick and times to write.
bool placed(const SongRecord &r) {
    return r.kind == SongRecord::Kind::Event || r.kind == SongRecord::Kind::End;
}

}  // namespace

// Changes the song: each call inserts track ends, so a song should go through once. If memory runs
// out, the visitor has not been called, but ends already inserted stay.
bool forEachRecord(MIDISong &song, const ImageFacts &facts,
                   const std::function<void(const SongRecord &)> &visit) {
    std::vector<uint32_t> ends = trackEndTicks(song, facts);
    for (size_t t = 0; t < ends.size(); ++t) {
        MIDIEvent *end = MIDINewEvent(0);
        if (!end) return false;
        end->mTime = ends[t];
        end->track = static_cast<int16_t>(t);
        end->status = 0xFF;
        end->type = 0x2F;
        // Appending after the last event matters, since the sort keeps the order of events at
        // equal ticks.
        MIDIInsert(&song, song.last, end);
    }
    // A stable sort puts each end behind its track's events at the same tick.
    MIDISort(&song);
    // Timing has to follow the sort, so that the new ends are in place. Without a positive
    // division it is not tried, and the records carry no times.
    bool timed = song.division > 0 && MIDITime(&song) == 0;

    if (facts.header) {
        SongRecord r;
        r.kind = SongRecord::Kind::Header;
        r.data = facts.header->data();
        r.length = static_cast<uint32_t>(facts.header->size());
        r.words = headerWords(r.data, r.length);
        visit(r);
    }
    for (const MIDIChunk *k = song.firstChunk; k; k = k->next) {
        SongRecord r;
        r.kind = SongRecord::Kind::Chunk;
        r.data = k->bytes;
        r.length = k->size;
        // `size` counts the 8 bytes of identifier and length too: a chunk of size 20 has 12 data
        // bytes.
        r.words = "chunk " + escapedText(k->bytes, 4) + ", " + std::to_string(k->size - 8) +
                  " data bytes";
        visit(r);
    }
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        SongRecord r;
        // The reader keeps no end-of-track event: each one here was added above.
        bool end = e->status == 0xFF && e->type == 0x2F;
        r.kind = end ? SongRecord::Kind::End : SongRecord::Kind::Event;
        r.track = e->track;
        r.tick = e->mTime;
        if (timed) {
            r.ms = e->rTime;
            r.musical = formatMusical(e->uTime);
        }
        r.status = e->status;
        // Other events keep type -1, which leaves the column empty in CSV and the member out of
        // JSON.
        if (e->status == 0xFF) r.type = e->type;
        r.data = e->data;
        r.length = e->length;
        r.words = describeEvent(*e);
        visit(r);
    }
    return true;
}

std::string csvLine(const SongRecord &r) {
    std::string s = kindName(r.kind);
    s += ',';
    if (placed(r)) {
        s += std::to_string(r.track) + ',' + std::to_string(r.tick) + ',';
        // Tests for presence, not value: an event at 0 ms writes 0, and one in an untimed song
        // writes nothing.
        if (r.ms) s += std::to_string(*r.ms);
        s += ',' + r.musical;
    } else {
        // The same three commas as the branch above, so later fields stay in their columns. A
        // six-byte header record begins with "header", seven commas and 6.
        s += ",,,";
    }
    s += ',' + hexByte(r.status) + ',' + hexByte(r.type) + ',' + std::to_string(r.length) + ',' +
         hex(r.data, r.length) + ',' + csvField(r.words) + '\n';
    return s;
}

std::string jsonString(const std::string &text) {
    std::string s = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            // Bytes outside printable ASCII are written as the code point of
            // the same number, so the output is valid UTF-8 whatever the input.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

std::string jsonObject(const SongRecord &r) {
    std::string s = "{\"record\": \"";
    s += kindName(r.kind);
    s += '"';
    if (placed(r)) {
        s += ", \"track\": " + std::to_string(r.track) + ", \"tick\": " + std::to_string(r.tick);
        s += ", \"ms\": " + (r.ms ? std::to_string(*r.ms) : std::string("null"));
        // Depends on `ms` because `forEachRecord` sets both times together or neither; untimed
        // records get null for both, not a missing member.
        s += ", \"musical\": " + (r.ms ? jsonString(r.musical) : std::string("null"));
        s += ", \"status\": \"" + hexByte(r.status) + '"';
        if (r.type >= 0) s += ", \"type\": \"" + hexByte(r.type) + '"';
    }
    // The length test guards the six bytes read here; a header of another size shows its contents
    // only in `data`.
    if (r.kind == SongRecord::Kind::Header && r.length == 6) {
        s += ", \"format\": " + std::to_string(r.data[0] << 8 | r.data[1]);
        s += ", \"tracks\": " + std::to_string(r.data[2] << 8 | r.data[3]);
        s += ", \"division\": " + std::to_string(r.data[4] << 8 | r.data[5]);
    }
    s += ", \"length\": " + std::to_string(r.length) + ", \"data\": \"" + hex(r.data, r.length) +
         "\", \"words\": " + jsonString(r.words) + '}';
    return s;
}

}  // namespace kw::host
