// Musical time (packed measure:beat:tick), tempo and time signature in force.
#include "kwmidi.h"
#include "lookup.h"

using namespace kw::midi;

extern "C" MIDIEvent *MIDIPrevU(const MIDISong *song, uint32_t uTime) noexcept {
    return findReference(song, uTime, TimeKey::u);
}

extern "C" uint32_t MIDIbMtoU(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) noexcept {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t base = ref ? ref->uTime : 0;
    const TimeSignature ts = timeSignatureAt(ref);
    // Compared and divided as unsigned, like the timing pass does.
    const uint32_t beatTicks = static_cast<uint32_t>(beatLength(song->division, ts));
    if (beatTicks == 0) return 0;

    uint32_t measure = measureOf(base);
    uint32_t beat = beatOf(base);
    uint32_t tick = tickOf(base) + (mTime - baseTick);
    if (tick >= beatTicks) {
        beat += tick / beatTicks;
        tick %= beatTicks;
        // A numerator of 0 has no measure to fill: the beats stay in the beat field.
        if (ts.numerator != 0 && beat >= ts.numerator) {
            measure += beat / ts.numerator;
            beat %= ts.numerator;
        }
    }
    return packU(measure, beat, tick);
}

extern "C" uint32_t MIDIMtoU(const MIDISong *song, uint32_t mTime) noexcept {
    return MIDIbMtoU(song, findReference(song, mTime, TimeKey::m), mTime);
}

extern "C" uint32_t MIDIbUtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t uTime) noexcept {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t base = ref ? ref->uTime : 0;
    const TimeSignature ts = timeSignatureAt(ref);
    const uint32_t beatTicks = static_cast<uint32_t>(beatLength(song->division, ts));
    // Wrap-around arithmetic: parts beyond the time signature are multiplied out.
    const uint32_t beats =
        (beatOf(uTime) - beatOf(base)) + ts.numerator * (measureOf(uTime) - measureOf(base));
    return baseTick + (tickOf(uTime) - tickOf(base)) + beatTicks * beats;
}

extern "C" uint32_t MIDIUtoM(const MIDISong *song, uint32_t uTime) noexcept {
    return MIDIbUtoM(song, findReference(song, uTime, TimeKey::u), uTime);
}

extern "C" uint32_t MIDIUSub(const MIDISong *song, uint32_t a, uint32_t b) noexcept {
    const TimeSignature ts = timeSignatureAt(findReference(song, a, TimeKey::u));
    const int32_t beatTicks = beatLength(song->division, ts);
    const int32_t numerator = static_cast<int32_t>(ts.numerator);

    int32_t dm = static_cast<int32_t>(measureOf(a)) - static_cast<int32_t>(measureOf(b));
    int32_t db = static_cast<int32_t>(beatOf(a)) - static_cast<int32_t>(beatOf(b));
    int32_t dt = static_cast<int32_t>(tickOf(a)) - static_cast<int32_t>(tickOf(b));
    // Borrow whole beats, then whole measures.  The counts are computed at once
    // rather than one borrow at a time; the outcome is the same.  Without a beat
    // length (or numerator) there is nothing to borrow, and the negative part
    // keeps its low bits in its field, as a negative measure difference does.
    if (dt < 0 && beatTicks > 0) {
        const int32_t borrow = (-dt + beatTicks - 1) / beatTicks;
        db -= borrow;
        dt += borrow * beatTicks;
    }
    if (db < 0 && numerator > 0) {
        const int32_t borrow = (-db + numerator - 1) / numerator;
        dm -= borrow;
        db += borrow * numerator;
    }
    return packU(static_cast<uint32_t>(dm), static_cast<uint32_t>(db), static_cast<uint32_t>(dt));
}

extern "C" uint32_t MIDIUNorm(const MIDISong *, uint32_t measure, uint32_t beat,
                              uint32_t tick) noexcept {
    return packU(measure, beat, tick);
}

extern "C" int32_t MIDIGetTempo(const MIDISong *song, const MIDIEvent *event) noexcept {
    return static_cast<int32_t>(microsPerTick(tempoAt(event), song->division));
}

extern "C" void MIDIGetTimeSign(const MIDISong *, const MIDIEvent *event, int32_t *numerator,
                                int32_t *denominator) noexcept {
    const TimeSignature ts = timeSignatureAt(event);
    // 2^31 does not fit: the caller receives its bit pattern, 0x80000000.
    if (numerator) *numerator = static_cast<int32_t>(ts.numerator);
    if (denominator) *denominator = static_cast<int32_t>(ts.denominator);
}
