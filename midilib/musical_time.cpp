// Musical time (packed measure:beat:tick), tempo and time signature in force.
#include "kwmidi.h"
#include "lookup.h"

using namespace kw::midi;

extern "C" MIDIEvent *MIDIPrevU(const MIDISong *song, uint32_t uTime) noexcept {
    return findReference(song, uTime, TimeKey::u);
}

namespace {

// Counting on from reference event `ref` (NULL: the song start) in time signature `ts`.
uint32_t ticksToMusical(const MIDISong *song, const MIDIEvent *ref, const TimeSignature &ts,
                        uint32_t mTime) {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t base = ref ? ref->uTime : 0;
    // Compared and divided as unsigned, like the timing pass does.
    const uint32_t beatTicks = static_cast<uint32_t>(beatLength(song->division, ts));
    if (beatTicks == 0) return 0;

    // Whole beats carry into the beat field and whole measures into the
    // measure field.  Divided whatever the values: a part below its length
    // divides to itself, and a branch on them would wait for the reference
    // event to arrive from memory.
    uint32_t measure = measureOf(base);
    uint32_t beat = beatOf(base);
    uint32_t tick = tickOf(base) + (mTime - baseTick);
    const bool carries = tick >= beatTicks;
    beat += tick / beatTicks;
    tick %= beatTicks;
    // A numerator of 0 has no measure to fill: the beats stay in the beat
    // field.  Nor do beats carry into measures unless ticks carried into beats.
    const uint32_t perMeasure = ts.numerator != 0 ? ts.numerator : 1;
    const uint32_t fills =
        0u - static_cast<uint32_t>(carries && ts.numerator != 0);  // all ones or 0
    const uint32_t measures = beat / perMeasure;
    measure += measures & fills;
    beat -= (measures * perMeasure) & fills;
    return packU(measure, beat, tick);
}

uint32_t musicalToTicks(const MIDISong *song, const MIDIEvent *ref, const TimeSignature &ts,
                        uint32_t uTime) {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t base = ref ? ref->uTime : 0;
    const uint32_t beatTicks = static_cast<uint32_t>(beatLength(song->division, ts));
    // Wrap-around arithmetic: parts beyond the time signature are multiplied out.
    const uint32_t beats =
        (beatOf(uTime) - beatOf(base)) + ts.numerator * (measureOf(uTime) - measureOf(base));
    return baseTick + (tickOf(uTime) - tickOf(base)) + beatTicks * beats;
}

// The time signature in force at an event handed in by the caller: from the
// index tail when the event is where the index says, else by walking back.
TimeSignature signatureAtEvent(const MIDISong *song, const MIDIEvent *e) {
    if (e == nullptr) return {4, 2, 4};
    const IndexTail *tail = usableTail(song);
    return timeSignatureAt(tail, positionOf(song, tail, e), e);
}

TimeSignature signatureAt(const IndexTail *tail, const Reference &ref) {
    return timeSignatureAt(tail, ref.position, ref.event);
}

}  // namespace

extern "C" uint32_t MIDIbMtoU(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) noexcept {
    return ticksToMusical(song, ref, signatureAtEvent(song, ref), mTime);
}

extern "C" uint32_t MIDIMtoU(const MIDISong *song, uint32_t mTime) noexcept {
    const IndexTail *tail = usableTail(song);
    const Reference ref = lookupReference(song, mTime, TimeKey::m, tail, true);
    return ticksToMusical(song, ref.event, signatureAt(tail, ref), mTime);
}

extern "C" uint32_t MIDIbUtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t uTime) noexcept {
    return musicalToTicks(song, ref, signatureAtEvent(song, ref), uTime);
}

extern "C" uint32_t MIDIUtoM(const MIDISong *song, uint32_t uTime) noexcept {
    const IndexTail *tail = usableTail(song);
    const Reference ref = lookupReference(song, uTime, TimeKey::u, tail, true);
    return musicalToTicks(song, ref.event, signatureAt(tail, ref), uTime);
}

extern "C" uint32_t MIDIUSub(const MIDISong *song, uint32_t a, uint32_t b) noexcept {
    const IndexTail *tail = usableTail(song);
    const TimeSignature ts = signatureAt(tail, lookupReference(song, a, TimeKey::u, tail, true));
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
    const IndexTail *tail = event ? usableTail(song) : nullptr;
    return static_cast<int32_t>(
        microsPerTick(tempoAt(tail, positionOf(song, tail, event), event), song->division));
}

extern "C" void MIDIGetTimeSign(const MIDISong *song, const MIDIEvent *event, int32_t *numerator,
                                int32_t *denominator) noexcept {
    // Without a song there is no index to look in: the list is walked back.
    const TimeSignature ts = song ? signatureAtEvent(song, event) : timeSignatureAt(event);
    // 2^31 does not fit: the caller receives its bit pattern, 0x80000000.
    if (numerator) *numerator = static_cast<int32_t>(ts.numerator);
    if (denominator) *denominator = static_cast<int32_t>(ts.denominator);
}
