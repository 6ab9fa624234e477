/*
 * Follows the length fields from chunk to chunk until one is zero or reaches past the image, and
 * records where that happened. The record keeps both the claimed and the present length, so the
 * length field can be patched in place and later put back. Offsets are relative to the image that
 * was walked, so a stop belongs with that image alone.
 */
#include "chunk_stop.h"

#include <cstring>

#include "words/event_words.h"

namespace kw::host {

namespace {

uint32_t readBe32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void writeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The reader numbers track chunks up to this many; later ones are skipped.
constexpr int32_t kMaxTracks = 32767;

}  // namespace

ChunkStop findChunkStop(const uint8_t *image, uint32_t length) {
    ChunkStop stop;
    if (!image || length <= 8) return stop;
    int32_t tracks = 0;
    uint64_t off = 0;
    for (;;) {
        const uint8_t *c = image + off;
        uint32_t len = readBe32(c + 4);
        bool track = std::memcmp(c, "MTrk", 4) == 0;
        // The sum is 64-bit and cannot wrap. In an image of 132 bytes, a chunk at 94 claiming 55
        // would end at 157, so it stops the walk with 132 - 94 - 8 = 30 bytes present.
        if (len == 0 || off + 8 + len > length) {
            stop.found = true;
            std::memcpy(stop.id, c, 4);
            stop.offset = static_cast<uint32_t>(off);
            stop.claimed = len;
            stop.present = static_cast<uint32_t>(length - off - 8);
            // `tracks` counts the track chunks already passed, so it is this one's number from 0.
            stop.track = track && tracks < kMaxTracks ? tracks : -1;
            return stop;
        }
        if (track) ++tracks;
        off += 8 + uint64_t{len};
        // Goes on only if a whole header and at least one data byte remain, which the reads at the
        // top of the loop need. Shorter leftovers end the walk with nothing found.
        if (!(off + 8 < length)) return stop;
    }
}

// Call only when `found` is set: a default stop has offset 0 and would overwrite bytes 4 to 7 of
// the image.
void shortenChunk(uint8_t *image, const ChunkStop &stop) {
    writeBe32(image + stop.offset + 4, stop.present);
}

void restoreChunk(uint8_t *image, const ChunkStop &stop) {
    writeBe32(image + stop.offset + 4, stop.claimed);
}

std::string describeChunkStop(const ChunkStop &stop, uint32_t base, const std::string &holder) {
    std::string s = "the " + escapedText(reinterpret_cast<const uint8_t *>(stop.id), 4) +
                    " chunk at offset " + std::to_string(uint64_t{base} + stop.offset);
    if (stop.claimed == 0) return s + ": its length is 0";
    return s + ": it claims " + std::to_string(stop.claimed) + " data bytes, " + holder +
           " holds " + std::to_string(stop.present) + " of them";
}

}  // namespace kw::host
