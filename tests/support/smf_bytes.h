// Standard MIDI File images built from bytes for tests: big-endian numbers,
// variable-length quantities, chunks, and whole files from tracks of
// (absolute tick, event bytes) in time order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kw::test {

using Bytes = std::vector<uint8_t>;

// `bytes` bytes of `v`, most significant first.
inline void putBig(Bytes &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A variable-length quantity: seven bits a byte, most significant first, the
// top bit set on every byte but the last.
inline void putVarLen(Bytes &out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
}

// A chunk: 4-byte identifier, big-endian length, body.
inline Bytes chunk(const char *id, const Bytes &body) {
    Bytes b(id, id + 4);
    putBig(b, static_cast<uint32_t>(body.size()), 4);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

inline Bytes header(uint16_t format, uint16_t tracks, uint16_t division) {
    Bytes body;
    putBig(body, format, 2);
    putBig(body, tracks, 2);
    putBig(body, division, 2);
    return chunk("MThd", body);
}

inline Bytes track(const Bytes &body) { return chunk("MTrk", body); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// One event of a track as it stands in a file: status byte and the rest
// (meta: FF type length data; system exclusive: F0 length data).
struct SmfEvent {
    uint32_t tick;
    Bytes bytes;
};
using SmfTrack = std::vector<SmfEvent>;

// A whole file; delta times and every track's end-of-track event are added here.
inline Bytes smfImage(uint16_t format, uint16_t division, const std::vector<SmfTrack> &tracks) {
    Bytes out = header(format, static_cast<uint16_t>(tracks.size()), division);
    for (const SmfTrack &t : tracks) {
        Bytes body;
        uint32_t prev = 0;
        for (const SmfEvent &e : t) {
            putVarLen(body, e.tick - prev);
            prev = e.tick;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const Bytes chunked = track(body);
        out.insert(out.end(), chunked.begin(), chunked.end());
    }
    return out;
}

// A format 1 file.
inline Bytes smfImage(uint16_t division, const std::vector<SmfTrack> &tracks) {
    return smfImage(1, division, tracks);
}

inline SmfEvent tempoEvent(uint32_t tick, uint32_t us) {
    return {tick,
            {0xFF, 0x51, 3, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
             static_cast<uint8_t>(us)}};
}
inline SmfEvent timeSigEvent(uint32_t tick, uint8_t num, uint8_t exp) {
    return {tick, {0xFF, 0x58, 4, num, exp, 24, 8}};
}

}  // namespace kw::test
