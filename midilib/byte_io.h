// Big-endian fields and variable-length quantities of a MIDI file, read only
// from bytes that are there and written into room the caller has made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwmidi.h"

namespace kw::midi {

// Size of an event's heap block: the fixed fields and `n` data bytes.
inline size_t eventBlockSize(uint32_t n) { return offsetof(MIDIEvent, data) + size_t{n}; }

inline uint32_t readBe32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint16_t readBe16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

inline void writeBe32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

inline void writeBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Reads a variable-length quantity from bytes [pos, end): bytes are taken while
// their top bit is set, any number of them, the earliest groups shifting out of
// the 32 bits.  False when the quantity runs into `end` (pos is then `end`).
inline bool readVlq(const uint8_t *p, uint32_t end, uint32_t &pos, uint32_t &value) {
    uint32_t v = 0;
    while (pos < end) {
        uint8_t b = p[pos++];
        v = (v << 7) | (b & 0x7Fu);
        if (!(b & 0x80)) {
            value = v;
            return true;
        }
    }
    return false;
}

// Bytes a variable-length quantity of `v` takes: as few 7-bit groups as the
// value needs, 1 to 5.
inline uint32_t vlqSize(uint32_t v) {
    uint32_t n = 1;
    while (v >>= 7) ++n;
    return n;
}

// Writes `v` as a variable-length quantity at `out`; returns the byte behind it.
inline uint8_t *writeVlq(uint8_t *out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7Fu);
        v >>= 7;
    } while (v != 0);
    while (n > 1) *out++ = static_cast<uint8_t>(groups[--n] | 0x80u);
    *out++ = groups[0];
    return out;
}

}  // namespace kw::midi
