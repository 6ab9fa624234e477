// Writes small Standard MIDI File images for tests: each track is a list of
// (absolute tick, message bytes) in time order; delta times, the end-of-track
// event and the chunk headers are added here.
#pragma once

#include <cstdint>
#include <vector>

namespace kw::test {

struct SmfEvent {
    uint32_t tick;
    std::vector<uint8_t> bytes;  // status and data, or FF type length data
};
using SmfTrack = std::vector<SmfEvent>;

inline void putBig(std::vector<uint8_t> &out, uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

inline void putVarLen(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    do {
        tmp[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (n > 1) out.push_back(uint8_t(tmp[--n] | 0x80));
    out.push_back(tmp[0]);
}

inline std::vector<uint8_t> smfImage(uint16_t division, const std::vector<SmfTrack> &tracks) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    putBig(out, uint32_t(tracks.size()), 2);
    putBig(out, division, 2);
    for (const SmfTrack &t : tracks) {
        std::vector<uint8_t> body;
        uint32_t prev = 0;
        for (const SmfEvent &e : t) {
            putVarLen(body, e.tick - prev);
            prev = e.tick;
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBig(out, uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

inline SmfEvent tempoEvent(uint32_t tick, uint32_t us) {
    return {tick, {0xFF, 0x51, 3, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)}};
}
inline SmfEvent timeSigEvent(uint32_t tick, uint8_t num, uint8_t exp) {
    return {tick, {0xFF, 0x58, 4, num, exp, 24, 8}};
}

}  // namespace kw::test
