// MIDIParse: Standard MIDI File bytes -> song, in one pass over the image with
// one heap block per event.  Malformed input is repaired and reported through
// the song's warning bits; nothing is ever read outside the image or outside
// the chunk being read.
#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "kwmidi.h"

namespace kw::midi {
namespace {

// Track numbers are 16-bit signed: MTrk chunks beyond this many are skipped.
constexpr int16_t kMaxTracks = 32767;

bool isId(const uint8_t *p, const char *id) { return std::memcmp(p, id, 4) == 0; }

void append(MIDISong *song, MIDIEvent *e) {
    e->next = nullptr;
    e->prev = song->last;
    if (song->last)
        song->last->next = e;
    else
        song->first = e;
    song->last = e;
    ++song->numEvents;
}

// Reads the events of one MTrk chunk (data bytes d[0 .. len-1]) as track `track`.
void readTrack(MIDISong *song, const uint8_t *d, uint32_t len, int16_t track) {
    uint32_t p = 0;
    uint32_t tick = 0;
    uint8_t running = 0xF0;  // none
    for (;;) {
        uint32_t delta;
        // An event cut off by the chunk end (delta, status, type, length or
        // data missing) is dropped: a partial event would leave readers of
        // its data bytes short.  (p < len holds here.)
        if (d[p] < 0x80) {
            delta = d[p++];  // most delta times take one byte
        } else if (!readVlq(d, len, p, delta)) {
            goto cutOff;
        }
        if (p >= len) goto cutOff;
        tick += delta;

        uint8_t status, type = 0;
        uint32_t n;
        {
            uint8_t s = d[p];
            if (s < 0x80) {
                // Running status: s is the first data byte, read again below.
                if (running < 0x80 || running >= 0xF0) {
                    song->flags |= MIDI_WARN_NOSTATUS;
                    return;
                }
                status = running;
                n = (running & 0xE0) == 0xC0 ? 1 : 2;
            } else if (s < 0xF0) {
                ++p;
                status = running = s;
                n = (s & 0xE0) == 0xC0 ? 1 : 2;
            } else if (s == 0xF0 || s == 0xF7) {
                ++p;
                // Running status ends at a system exclusive event.
                status = running = s;
                if (!readVlq(d, len, p, n)) goto cutOff;
            } else if (s == 0xFF) {
                ++p;
                status = s;
                if (p >= len) goto cutOff;
                type = d[p++];
                if (!readVlq(d, len, p, n)) goto cutOff;
                if (type == 0x2F) break;  // end of track: not stored
            } else {
                song->flags |= MIDI_WARN_SYSTEM;
                return;
            }
        }
        // Compared with what is left, so a huge length never reaches the allocator.
        if (n > len - p) goto cutOff;

        {
            auto *e = static_cast<MIDIEvent *>(std::malloc(eventBlockSize(n)));
            if (!e) goto cutOff;
            e->index = 0;
            e->flags = 0;
            e->mTime = tick;
            e->rTime = 0xFFFFFFFFu;
            e->uTime = 0;
            e->track = track;
            e->partner = nullptr;
            e->port = -1;
            e->bank = -1;
            e->program = -1;
            e->length = n;
            e->status = status;
            e->type = type;
            if (n <= 2) {
                // Channel messages: no call for one or two bytes.
                if (n) e->data[0] = d[p];
                if (n == 2) e->data[1] = d[p + 1];
            } else {
                std::memcpy(e->data, d + p, n);
            }
            append(song, e);
        }
        p += n;
        if (p >= len) break;
    }
    if (p != len) song->flags |= MIDI_WARN_TRACKEND;
    return;
cutOff:
    song->flags |= MIDI_WARN_TRACKEND;
}

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" int32_t MIDIParse(const uint8_t *image, uint32_t length, MIDISong *song) noexcept {
    if (!song) return 1;
    song->firstChunk = song->lastChunk = nullptr;
    song->first = song->last = nullptr;
    song->index = nullptr;
    song->tracks = nullptr;
    song->format = -1;  // no header accepted yet
    song->numTracks = 0;
    song->division = 0;
    song->numEvents = 0;
    song->flags = 0;
    song->user = 0;
    int16_t trackCounter = 0;

    if (image && length > 8) {
        // 64-bit offsets: a chunk length near 2^32 cannot wrap past the image.
        uint64_t off = 0;
        for (;;) {
            const uint8_t *c = image + off;
            uint32_t chunkLen = readBe32(c + 4);
            if (chunkLen == 0 || off + 8 + chunkLen > length) {
                song->flags |= MIDI_WARN_CHUNK;
                break;
            }
            const uint8_t *body = c + 8;
            if (isId(c, "MThd")) {
                if (song->format != -1) song->flags |= MIDI_WARN_HEADER2;
                if (chunkLen != 6) {
                    song->flags |= MIDI_WARN_HEADER;
                } else {
                    uint16_t format = readBe16(body);
                    uint16_t tracks = readBe16(body + 2);
                    uint16_t division = readBe16(body + 4);
                    if (format > 1 || division == 0 || tracks == 0) {
                        song->flags |= MIDI_WARN_HEADER;
                    } else {
                        song->format = static_cast<int16_t>(format);
                        song->numTracks = static_cast<int16_t>(tracks);
                        song->division = static_cast<int16_t>(division);
                    }
                }
            } else if (isId(c, "MTrk")) {
                if (trackCounter < kMaxTracks) {
                    readTrack(song, body, chunkLen, trackCounter);
                    ++trackCounter;
                } else {
                    // No track number is left for it: skipped, and reported.
                    song->flags |= MIDI_WARN_TRACKS;
                }
            } else {
                size_t size = size_t{8} + chunkLen;
                auto *k = static_cast<MIDIChunk *>(std::malloc(offsetof(MIDIChunk, bytes) + size));
                if (k) {
                    k->size = static_cast<uint32_t>(size);
                    std::memcpy(k->bytes, c, size);
                    k->next = nullptr;
                    k->prev = song->lastChunk;
                    if (song->lastChunk)
                        song->lastChunk->next = k;
                    else
                        song->firstChunk = k;
                    song->lastChunk = k;
                }
            }
            off += 8 + uint64_t{chunkLen};
            if (!(off + 8 < length)) break;  // a tail of 8 bytes or fewer is ignored
        }
    }

    if (song->format == -1) {
        if (!(song->flags & MIDI_WARN_HEADER)) song->flags |= MIDI_WARN_NOHEADER;
        song->format = 0;
    }
    if (trackCounter != song->numTracks) {
        song->numTracks = trackCounter;
        song->flags |= MIDI_WARN_TRACKS;
    }
    if (song->format == 0 && song->numTracks != 1) song->flags |= MIDI_WARN_FORMAT0;
    if (!song->first) return 1;
    if (song->numTracks != 0)
        song->tracks = static_cast<MIDITrack *>(
            std::calloc(static_cast<size_t>(song->numTracks), sizeof(MIDITrack)));
    return 0;
}
