/*
 * Converts between packed musical time, printed positions and clock text, and turns a typed start
 * position into both a tick and milliseconds. Typed text goes through parseStartPosition, which
 * checks the ranges, and then resolveStartPosition, which needs the song. Measures and beats count
 * from 0 when packed and from 1 in text.
 */
#include "time_format.h"

#include <cstdio>

namespace kw::host {

MusicalTime unpackMusical(uint32_t uTime) {
    // 0x42064 unpacks to measure 1, beat 1, tick 100, which formatMusical prints as "2:2:100".
    return MusicalTime{uTime >> 18, (uTime >> 13) & 0x1Fu, uTime & 0x1FFFu};
}

std::string formatMusical(uint32_t uTime) {
    MusicalTime t = unpackMusical(uTime);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%u:%u:%u", t.measure + 1, t.beat + 1, t.tick);
    return buf;
}

std::string formatMeasureBeat(uint32_t uTime) {
    MusicalTime t = unpackMusical(uTime);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u:%u", t.measure + 1, t.beat + 1);
    return buf;
}

std::string formatClock(uint32_t ms) {
    char buf[32];
    // 83456 ms gives "1:23.456"; minutes run on past 59.
    std::snprintf(buf, sizeof buf, "%u:%02u.%03u", ms / 60000u, (ms / 1000u) % 60u, ms % 1000u);
    return buf;
}

std::optional<uint32_t> parseUnsigned(const std::string &text) {
    // Ten digits are enough for UINT32_MAX and can't overflow the 64-bit sum.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<StartPosition> parseStartPosition(const std::string &text) {
    StartPosition pos;
    auto c1 = text.find(':');
    if (c1 == std::string::npos) {
        auto ms = parseUnsigned(text);
        if (!ms) return std::nullopt;
        pos.ms = *ms;
        return pos;
    }
    auto c2 = text.find(':', c1 + 1);
    // Exactly two colons are accepted; an empty field between them fails in parseUnsigned.
    if (c2 == std::string::npos || text.find(':', c2 + 1) != std::string::npos) return std::nullopt;
    auto m = parseUnsigned(text.substr(0, c1));
    auto b = parseUnsigned(text.substr(c1 + 1, c2 - c1 - 1));
    auto t = parseUnsigned(text.substr(c2 + 1));
    // Packed musical time holds 14 bits of measure, 5 of beat, 13 of tick.
    if (!m || !b || !t || *m < 1 || *b < 1 || *m > 16384 || *b > 32 || *t > 8191)
        return std::nullopt;
    pos.musical = true;
    pos.measure = *m;
    pos.beat = *b;
    pos.tick = *t;
    return pos;
}

ResolvedPosition resolveStartPosition(const MIDISong &song, const StartPosition &pos) {
    ResolvedPosition r;
    if (pos.musical) {
        // The subtractions can't wrap for a parsed position, because parseStartPosition refuses a
        // measure or beat of 0.
        uint32_t u = MIDIUNorm(&song, pos.measure - 1, pos.beat - 1, pos.tick);
        r.tick = MIDIUtoM(&song, u);
        r.ms = MIDIMtoR(&song, r.tick);
    } else {
        r.ms = pos.ms;
        r.tick = MIDIRtoM(&song, pos.ms);
    }
    return r;
}

}  // namespace kw::host
