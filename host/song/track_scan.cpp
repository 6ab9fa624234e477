/*
 * Walks the raw bytes of a MIDI image beside the library's own reader, and rewrites the ends of
 * tracks in an image to be saved. scanTracks() goes from chunk to chunk and hands each track to
 * scanTrack(), which steps over its events without storing them and notes where and why it
 * stopped; describeTrackStop() puts that record into words. placeTrackEnds() works the other way:
 * it measures how much each track must grow, then copies the image once into a new block. Both use
 * the same big-endian and variable-length helpers.
 */
#include "track_scan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kw::host {

namespace {

// The reader numbers track chunks up to this many; later ones are skipped.
constexpr uint32_t kMaxTracks = 32767;

// Built byte by byte, so neither the alignment of `p` nor the byte order of the machine matters.
uint32_t readBe32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// A variable-length quantity read as the reader reads it: any number of
// bytes, never past `end`.
bool readVlq(const uint8_t *d, uint32_t end, uint32_t &pos, uint32_t &value) {
    uint32_t v = 0;
    while (pos < end) {
        uint8_t b = d[pos++];
        // Seven bits per byte, the highest first: 83 60 gives 3 * 128 + 96 = 480. In an overlong
        // quantity the bits above 32 are shifted out.
        v = (v << 7) | (b & 0x7Fu);
        if (!(b & 0x80)) {
            value = v;
            return true;
        }
    }
    // The bytes ran out before one without the top bit. `value` is left unset, so callers must not
    // use it.
    return false;
}

// The bytes writeVlq() will write: 1 for values up to 127, including 0, and 2 for 480.
uint32_t vlqSize(uint32_t v) {
    uint32_t n = 1;
    while (v >>= 7) ++n;
    return n;
}

void writeVlq(uint8_t *p, uint32_t v) {
    uint32_t n = vlqSize(v);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t shift = 7 * (n - 1 - i);
        // Each byte but the last carries the top bit. For 480 the shifts are 7 and 0, giving 83
        // and 60.
        p[i] = static_cast<uint8_t>(((v >> shift) & 0x7Fu) | (i + 1 < n ? 0x80u : 0u));
    }
}

// The events of one MTrk chunk, data bytes d[0 .. len-1] at image offset `at`.
void scanTrack(const uint8_t *d, uint32_t len, uint32_t at, TrackScan &t) {
    uint32_t p = 0;
    uint32_t tick = 0;
    uint8_t running = 0xF0;  // none
    auto stopAt = [&](TrackScan::Stop why, uint32_t where) {
        t.stop = why;
        t.stopOffset = at + where;
        t.stopTick = tick;
        // `where` may equal `len`, and then there is no byte to show and 0 is kept.
        t.stopByte = where < len ? d[where] : 0;
        t.dropped = len - where;
    };
    for (;;) {
        const uint32_t start = p;  // p < len holds here
        uint32_t delta;
        // A delta time with nothing after it counts as cut off too. The stop is put at `start`, so
        // the dropped bytes include the delta time.
        if (!readVlq(d, len, p, delta) || p >= len) return stopAt(TrackScan::Stop::CutOff, start);
        tick += delta;
        uint8_t s = d[p];
        uint32_t n;
        if (s < 0x80) {
            // Running status: the byte is already the first data byte, so `p` stays on it and `n`
            // counts it. This needs an earlier channel status that is still in force.
            if (running < 0x80 || running >= 0xF0) return stopAt(TrackScan::Stop::NoStatus, p);
            // The mask matches Cx and Dx, the two channel messages with one data byte; the others
            // have two.
            n = (running & 0xE0) == 0xC0 ? 1 : 2;
        } else if (s < 0xF0) {
            ++p;
            running = s;
            n = (s & 0xE0) == 0xC0 ? 1 : 2;
        } else if (s == 0xF0 || s == 0xF7) {
            ++p;
            // A system exclusive event ends running status, as the test above refuses values from
            // F0 up. Meta events leave `running` alone, so a channel status survives them.
            running = s;
            if (!readVlq(d, len, p, n)) return stopAt(TrackScan::Stop::CutOff, start);
        } else if (s == 0xFF) {
            ++p;
            if (p >= len) return stopAt(TrackScan::Stop::CutOff, start);
            uint8_t type = d[p++];
            if (!readVlq(d, len, p, n)) return stopAt(TrackScan::Stop::CutOff, start);
            if (type == 0x2F) {
                t.endFound = true;
                t.endTick = tick;
                // Its data bytes and whatever follows it are not read.
                if (p != len) stopAt(TrackScan::Stop::Trailing, p);
                return;
            }
        } else {
            return stopAt(TrackScan::Stop::System, p);
        }
        // Written as a subtraction because `p + n` could wrap for a huge length; `p` is at most
        // `len` here.
        if (n > len - p) return stopAt(TrackScan::Stop::CutOff, start);
        ++t.events;
        // `endTick` follows the last event until an end-of-track event sets it, so a track without
        // one ends at its last event.
        t.lastTick = t.endTick = tick;
        p += n;
        // A chunk that ends right after a complete event is no stop: `stop` stays None and
        // `endFound` false.
        if (p >= len) return;
    }
}

}  // namespace

FileScan scanTracks(const uint8_t *image, uint32_t length) {
    FileScan scan;
    // A chunk needs its 8 header bytes and at least one data byte. The test at the end of the loop
    // keeps the same bound for later chunks, so reading the length stays within the image.
    if (!image || length <= 8) return scan;
    uint64_t off = 0;
    for (;;) {
        const uint8_t *c = image + off;
        uint32_t len = readBe32(c + 4);
        // `off` has 64 bits, so a length near 4 GiB cannot wrap the sum. An empty chunk or one
        // running past the image ends the whole walk.
        if (len == 0 || off + 8 + len > length) break;
        if (std::memcmp(c, "MThd", 4) == 0) {
            // Later headers are counted but do not replace the first. One shorter than 6 bytes is
            // noted with its fields left at 0.
            if (scan.headerChunks++ == 0) {
                scan.header = true;
                scan.headerLength = len;
                if (len >= 6) {
                    scan.format = static_cast<uint16_t>(c[8] << 8 | c[9]);
                    scan.tracks = static_cast<uint16_t>(c[10] << 8 | c[11]);
                    scan.division = static_cast<uint16_t>(c[12] << 8 | c[13]);
                }
            }
        } else if (std::memcmp(c, "MTrk", 4) == 0) {
            // Tracks past the limit are still counted, so trackChunks can be larger than the
            // number of entries in trackScans.
            if (scan.trackChunks++ < kMaxTracks) {
                TrackScan t;
                t.chunkOffset = static_cast<uint32_t>(off);
                scanTrack(c + 8, len, static_cast<uint32_t>(off + 8), t);
                scan.trackScans.push_back(t);
            }
        }
        off += 8 + uint64_t{len};
        if (!(off + 8 < length)) break;
    }
    return scan;
}

std::string describeTrackStop(int track, const TrackScan &t, uint32_t base) {
    char head[96];
    std::snprintf(head, sizeof head, "track %d (the MTrk chunk at offset %llu): ", track,
                  static_cast<unsigned long long>(uint64_t{base} + t.chunkOffset));
    // Added in 64 bits, as base and offset together could pass 32.
    unsigned long long at = uint64_t{base} + t.stopOffset;
    char body[256];
    switch (t.stop) {
        case TrackScan::Stop::None:
            return "";
        case TrackScan::Stop::System:
            std::snprintf(body, sizeof body,
                          "status byte %02X at offset %llu (tick %u) is not allowed in a track; "
                          "the rest of the track, %u bytes, was dropped",
                          t.stopByte, at, t.stopTick, t.dropped);
            break;
        case TrackScan::Stop::NoStatus:
            std::snprintf(body, sizeof body,
                          "data byte %02X at offset %llu (tick %u) has no status in force; "
                          "the rest of the track, %u bytes, was dropped",
                          t.stopByte, at, t.stopTick, t.dropped);
            break;
        case TrackScan::Stop::CutOff:
            std::snprintf(body, sizeof body,
                          "the event at offset %llu is cut off by the end of the chunk; "
                          "its %u bytes were dropped",
                          at, t.dropped);
            break;
        case TrackScan::Stop::Trailing:
            std::snprintf(body, sizeof body,
                          "%u bytes at offset %llu, after the end-of-track event (tick %u), "
                          "were dropped",
                          t.dropped, at, t.stopTick);
            break;
    }
    return head + std::string(body);
}

// Needs `image` to come from malloc, since it is freed once the new block is complete. Each
// failure returns before that, leaving the caller's block and length as they were.
bool placeTrackEnds(uint8_t *&image, uint32_t &length, const std::vector<uint32_t> &rests) {
    static const uint8_t kEnd[4] = {0x00, 0xFF, 0x2F, 0x00};
    // First pass: which chunks grow, and by how much.
    struct Grow {
        uint64_t at;   // chunk header offset
        uint32_t len;  // its data length
        uint32_t rest;
    };
    std::vector<Grow> grows;
    uint64_t total = length;
    size_t track = 0;
    for (uint64_t off = 0; off + 8 <= length;) {
        uint32_t len = readBe32(image + off + 4);
        if (off + 8 + len > length) break;
        if (std::memcmp(image + off, "MTrk", 4) == 0) {
            uint32_t rest = track < rests.size() ? rests[track] : 0;
            // Counted for each MTrk chunk, changed or not, so that `rests` stays in step with the
            // tracks.
            ++track;
            // Only a track ending in an end-of-track event with delta time 0 is changed.
            if (rest > 0 && len >= 4 && std::memcmp(image + off + 8 + len - 4, kEnd, 4) == 0) {
                // The old delta time took one byte. A rest of 480 takes two, so the chunk grows by
                // 1; a rest of 96 adds nothing but still has to be written.
                uint32_t extra = vlqSize(rest) - 1;
                if (uint64_t{len} + extra > UINT32_MAX) return false;
                grows.push_back({off, len, rest});
                total += extra;
            }
        }
        off += 8 + uint64_t{len};
    }
    if (grows.empty()) return true;
    if (total > UINT32_MAX) return false;
    auto *out = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(total)));
    if (!out) return false;
    uint64_t from = 0, to = 0;
    for (const Grow &g : grows) {
        // Everything up to the chunk's end-of-track delta time as it was.
        uint64_t end = g.at + 8 + g.len - 4;
        std::memcpy(out + to, image + from, static_cast<size_t>(end - from));
        uint32_t extra = vlqSize(g.rest) - 1;
        // The old length field was copied just above; it is patched before `to` moves on, while
        // the chunk header can still be found from it. A length of 20 with a rest of 480 becomes
        // 21.
        writeBe32(out + to + (g.at - from) + 4, g.len + extra);
        to += end - from;
        writeVlq(out + to, g.rest);
        to += vlqSize(g.rest);
        std::memcpy(out + to, kEnd + 1, 3);
        to += 3;
        // Skips the old four-byte ending, which the new delta time and the three bytes after it
        // have replaced.
        from = end + 4;
    }
    // Whatever follows the last changed track, other chunks included, is copied as it was.
    std::memcpy(out + to, image + from, static_cast<size_t>(length - from));
    std::free(image);
    image = out;
    length = static_cast<uint32_t>(total);
    return true;
}

}  // namespace kw::host
