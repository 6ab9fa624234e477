/*
 * Formats packed musical times and millisecond counts as text, and turns the text of a start
 * position into a tick and millisecond of a song. That second path has two stages:
 * parseStartPosition checks the form and the packed ranges without needing a song, then
 * resolveStartPosition checks beat and tick against the time signature in force and leaves the
 * conversion to the kwmidi calls. A refusal comes back as an empty optional; the readable reason
 * is added by takePositionOption or resolveStartPosition.
 */
#include "time_format.h"

#include <cstdio>

namespace kw::host {

MusicalTime unpackMusical(uint32_t uTime) {
    // Measure from bit 18 up, beat in bits 13 to 17, tick in the low 13 bits: 532485 gives measure
    // 2, beat 1, tick 5, which formatMusical prints as 3:2:5.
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
    // Seconds and milliseconds are zero-padded, minutes are not: 125007 gives 2:05.007.
    std::snprintf(buf, sizeof buf, "%u:%02u.%03u", ms / 60000u, (ms / 1000u) % 60u, ms % 1000u);
    return buf;
}

std::optional<uint32_t> parseUnsigned(const std::string &text) {
    // Ten digits are enough for 4294967295 and keep the sum far inside 64 bits, so the range test
    // can wait until after the loop. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(v);
}

namespace {

// "1.5s" -> 1500; nothing for anything else or past 2^32 - 1 ms.
std::optional<uint32_t> parseSecondsPosition(const std::string &text) {
    if (text.size() < 2 || text.back() != 's') return std::nullopt;
    const std::string number = text.substr(0, text.size() - 1);
    const size_t dot = number.find('.');
    // Without a dot the npos length takes the whole number. Digits are required before the dot, so
    // ".5s" is refused.
    auto whole = parseUnsigned(number.substr(0, dot));
    if (!whole) return std::nullopt;
    uint64_t ms = uint64_t{*whole} * 1000;
    if (dot != std::string::npos) {
        const std::string fraction = number.substr(dot + 1);
        if (fraction.empty()) return std::nullopt;
        // The first fraction digit is worth 100 ms, the next 10, then 1, then 0: "0.0129s" gives
        // 10 + 2 = 12. Digits past the third add nothing but must still be digits.
        uint64_t scale = 100;
        for (char c : fraction) {
            if (c < '0' || c > '9') return std::nullopt;
            ms += static_cast<uint64_t>(c - '0') * scale;
            scale /= 10;
        }
    }
    // The sum is kept in 64 bits because the whole seconds alone may pass 32 bits once multiplied;
    // 4294967.295s is the largest value accepted.
    if (ms > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(ms);
}

}  // namespace

std::optional<StartPosition> parseStartPosition(const std::string &text) {
    StartPosition pos;
    auto c1 = text.find(':');
    // Only text without a colon can be seconds; "1:1:0s" goes on to the musical branch, where its
    // tick "0s" fails to parse.
    if (c1 == std::string::npos && !text.empty() && text.back() == 's') {
        auto ms = parseSecondsPosition(text);
        if (!ms) return std::nullopt;
        pos.ms = *ms;
        return pos;
    }
    if (c1 == std::string::npos) {
        auto ms = parseUnsigned(text);
        if (!ms) return std::nullopt;
        pos.ms = *ms;
        return pos;
    }
    auto c2 = text.find(':', c1 + 1);
    // Exactly two colons are accepted.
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

std::optional<ResolvedPosition> resolveStartPosition(const MIDISong &song, const StartPosition &pos,
                                                     std::string &error) {
    ResolvedPosition r;
    if (pos.musical) {
        // The time signature in force where the measure starts.
        const uint32_t measureStart = MIDIUNorm(&song, pos.measure - 1, 0, 0);
        int32_t numerator = 4, denominator = 4;
        MIDIGetTimeSign(&song, MIDIPrevU(&song, measureStart), &numerator, &denominator);
        const std::string where = std::to_string(pos.measure) + ":" + std::to_string(pos.beat) +
                                  ":" + std::to_string(pos.tick);
        // The denominator is the power of two itself; 2^31 comes as its bit pattern.
        const auto power = static_cast<uint32_t>(denominator);
        const std::string signature = std::to_string(numerator) + "/" + std::to_string(power);
        // Checked before MIDIUNorm is given the beat, so that an excess beat is reported instead
        // of converted. A numerator of zero or less sets no limit.
        if (numerator > 0 && pos.beat > static_cast<uint32_t>(numerator)) {
            error = where + ": measure " + std::to_string(pos.measure) + " is in " + signature +
                    ", so its beats are 1 to " + std::to_string(numerator);
            return std::nullopt;
        }
        const uint64_t division = song.division > 0 ? static_cast<uint64_t>(song.division) : 0;
        // Ticks per beat from ticks per quarter note: at division 96 a 6/8 beat has 96 * 4 / 8 =
        // 48, so ticks 0 to 47 pass. A result of 0 turns the tick check off.
        const uint64_t beatTicks = power > 0 ? division * 4 / power : 0;
        if (beatTicks > 0 && pos.tick >= beatTicks) {
            error = where + ": a beat of measure " + std::to_string(pos.measure) + " (" +
                    signature + ") has " + std::to_string(beatTicks) +
                    " ticks, so its ticks are 0 to " + std::to_string(beatTicks - 1);
            return std::nullopt;
        }
        // Measure and beat go from counting from 1 to counting from 0. The millisecond is then
        // derived from the tick, so both name the same place.
        uint32_t u = MIDIUNorm(&song, pos.measure - 1, pos.beat - 1, pos.tick);
        r.tick = MIDIUtoM(&song, u);
        r.ms = MIDIMtoR(&song, r.tick);
    } else {
        r.ms = pos.ms;
        r.tick = MIDIRtoM(&song, pos.ms);
    }
    return r;
}

std::string takePositionOption(const std::string &option, const std::string &value,
                               StartPosition &into) {
    // The result is assigned only after a successful parse, so a refused value leaves the caller's
    // position as it was.
    auto pos = parseStartPosition(value);
    if (!pos)
        return option +
               " expects milliseconds, seconds such as 1.5s or measure:beat:tick (from 1:1:0), "
               "not '" +
               value + "'";
    into = *pos;
    return "";
}

}  // namespace kw::host
