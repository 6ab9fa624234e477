// Rules shared by the conversions, the musical-time operations and MIDIInsertM:
// the reference-event lookup, the tempo and time signature in force at an
// event, and the packing of musical time.  Each takes the index tail
// (index_tail.h) when there is one to trust and answers the same without it.
#pragma once

#include <cstdint>

#include "index_tail.h"
#include "kwmidi.h"

namespace kw::midi {

// Which time of an event the lookup compares with the position.
enum class TimeKey { m, r, u };

inline uint32_t timeOf(const MIDIEvent *e, TimeKey key) {
    switch (key) {
        case TimeKey::m:
            return e->mTime;
        case TimeKey::r:
            return e->rTime;
        case TimeKey::u:
            return e->uTime;
    }
    return e->mTime;
}

// A reference event and, when the index tail may be used, its position in
// the index array (-1 otherwise).
struct Reference {
    MIDIEvent *event;
    int64_t position;
};

// The reference event for `position`: NULL when the song is empty or the
// position lies before its first event, the last event from its key on, else
// the bisection over the events in list order (on keys in order: the last
// event whose key is not larger).  `tail` is usableTail(song).  `forTimes`:
// the tempo or time signature in force at the event will be wanted next.
Reference lookupReference(const MIDISong *song, uint32_t position, TimeKey key,
                          const IndexTail *tail, bool forTimes = false);
inline MIDIEvent *findReference(const MIDISong *song, uint32_t position, TimeKey key) {
    return lookupReference(song, position, key, usableTail(song)).event;
}

// Data byte `i` of an event, or 0 when the event has fewer bytes.
inline uint8_t dataByte(const MIDIEvent *e, uint32_t i) { return i < e->length ? e->data[i] : 0; }

// Tempo in microseconds per quarter note in force at `e`: the nearest tempo
// event of 3 bytes at or before it, else the default.  This walks back.
uint32_t tempoAt(const MIDIEvent *e);
// The same, from the index tail when the event's position there is known.
inline uint32_t tempoAt(const IndexTail *tail, int64_t position, const MIDIEvent *e) {
    return position >= 0 ? tempoAtPosition(tail, static_cast<uint32_t>(position)) : tempoAt(e);
}

// Microseconds per tick for a tempo, 0 when the division is 0.  A negative
// (time-code) division gives a meaningless but defined value.
inline uint32_t microsPerTick(uint32_t tempo, int16_t division) {
    if (division == 0) return 0;
    // tempo has at most 24 bits, so the signed quotient cannot overflow.
    return static_cast<uint32_t>(static_cast<int32_t>(tempo) / division);
}

struct TimeSignature {
    uint32_t numerator;    // beats per measure, 0-255
    uint32_t exponent;     // power of two of the denominator, 0-31
    uint32_t denominator;  // 2^exponent
};

// The nearest time signature event of 4 bytes at or before `e`, else 4/4.
// This walks back.
TimeSignature timeSignatureAt(const MIDIEvent *e);
inline TimeSignature signatureFrom(uint32_t numerator, uint32_t exponent) {
    return {numerator, exponent, uint32_t{1} << exponent};
}
// The same, from the index tail when the event's position there is known.
inline TimeSignature timeSignatureAt(const IndexTail *tail, int64_t position, const MIDIEvent *e) {
    if (position < 0) return timeSignatureAt(e);
    const uint32_t v = signatureAtPosition(tail, static_cast<uint32_t>(position));
    return signatureFrom(v & 0xFFu, v >> 8);
}

// Ticks per beat: (division * 4) / denominator, cut toward zero.  The
// denominator is 2^exponent, so the quotient is the magnitude shifted right
// by the exponent, with the sign put back.
inline int32_t beatLength(int16_t division, const TimeSignature &ts) {
    const int32_t whole = int32_t{division} * 4;
    const uint32_t magnitude = static_cast<uint32_t>(whole < 0 ? -whole : whole);
    const int32_t cut = static_cast<int32_t>(magnitude >> ts.exponent);
    return whole < 0 ? -cut : cut;
}

// Packed musical time: measure bits 31-18, beat bits 17-13, tick bits 12-0.
// Each part is cut to its field; nothing carries.
inline uint32_t packU(uint32_t measure, uint32_t beat, uint32_t tick) {
    return (measure << 18) | ((beat & 31u) << 13) | (tick & 8191u);
}
inline uint32_t measureOf(uint32_t u) { return u >> 18; }
inline uint32_t beatOf(uint32_t u) { return (u >> 13) & 31u; }
inline uint32_t tickOf(uint32_t u) { return u & 8191u; }

}  // namespace kw::midi
