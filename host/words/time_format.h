// Positions as people read them: milliseconds as m:ss.mmm, musical time as
// measure:beat:tick with measure and beat counted from 1 (the song starts at
// 1:1:0), and the parsing of a start position given on the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "kwmidi.h"

namespace kw::host {

struct MusicalTime {
    uint32_t measure = 0;  // counted from 0, as packed in uTime
    uint32_t beat = 0;     // counted from 0
    uint32_t tick = 0;
};

MusicalTime unpackMusical(uint32_t uTime);

// "1:1:0" for the packed time 0:0:0.
std::string formatMusical(uint32_t uTime);

// "1:1" (measure:beat, counted from 1), for the progress line.
std::string formatMeasureBeat(uint32_t uTime);

// "0:12.345" (minutes:seconds.milliseconds); hours are folded into minutes.
std::string formatClock(uint32_t ms);

// A start position as given to `play --from`: milliseconds, or a musical time
// M:B:T counted like formatMusical (measure and beat from 1).
struct StartPosition {
    bool musical = false;
    uint32_t ms = 0;
    uint32_t measure = 1, beat = 1, tick = 0;
};

// Parses "12345" (milliseconds), "1.5s" (seconds, a fraction finer than a
// millisecond is cut off) or "3:2:0" (measure:beat:tick).
std::optional<StartPosition> parseStartPosition(const std::string &text);

// The value of a position option (`option` names it in the message): ""
// with `into` set, or the reason it is refused.
std::string takePositionOption(const std::string &option, const std::string &value,
                               StartPosition &into);

// Parses an unsigned decimal number that fits in 32 bits; no sign, no blanks.
std::optional<uint32_t> parseUnsigned(const std::string &text);

// The tick and millisecond of a start position in a sorted, timed, indexed song.
struct ResolvedPosition {
    uint32_t tick = 0;
    uint32_t ms = 0;
};
// A musical position must lie within its measure as the song's time signature
// there counts it: beat 5 of a 4/4 measure, or a tick past the beat's length,
// is refused with the reason in `error` (never taken as a later beat or measure).
std::optional<ResolvedPosition> resolveStartPosition(const MIDISong &song, const StartPosition &pos,
                                                     std::string &error);

}  // namespace kw::host
