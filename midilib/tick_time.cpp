// Conversions between ticks and milliseconds, counted on from a reference event.
#include "kwmidi.h"
#include "lookup.h"

using namespace kw::midi;

namespace {

// Largest tick distance whose product with up to 10000 us per tick fits 32 bits.
constexpr uint32_t kMaxExactTicks = 429496;
// Largest millisecond distance whose product with 1000 fits 32 bits.
constexpr uint32_t kMaxExactMillis = 4294967;

// Counting on from reference event `ref` (NULL: the song start) at `perTick`.
uint32_t ticksToMillis(const MIDIEvent *ref, uint32_t perTick, uint32_t mTime) {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t baseTime = ref ? ref->rTime : 0;
    const uint32_t d = mTime - baseTick;
    // Long distances drop their last d mod 1000 ticks so the product stays in 32 bits.
    if (d <= kMaxExactTicks) return baseTime + (d * perTick) / 1000u;
    return baseTime + (d / 1000u) * perTick;
}

uint32_t millisToTicks(const MIDIEvent *ref, uint32_t perTick, uint32_t rTime) {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t baseTime = ref ? ref->rTime : 0;
    // Time does not advance with the ticks: the reference event's own tick is
    // the first one that reaches the time.
    if (perTick == 0) return baseTick;
    const uint32_t d = rTime - baseTime;
    if (d <= kMaxExactMillis) return baseTick + (d * 1000u) / perTick;
    return baseTick + (d / perTick) * 1000u;
}

// Microseconds per tick in force at a reference event: from the index tail
// when the event is where the index says, else by walking back.
uint32_t perTickAt(const MIDISong *song, const IndexTail *tail, int64_t position,
                   const MIDIEvent *ref) {
    if (ref == nullptr) return microsPerTick(kDefaultTempo, song->division);
    return microsPerTick(tempoAt(tail, position, ref), song->division);
}

}  // namespace

extern "C" MIDIEvent *MIDIPrevM(const MIDISong *song, uint32_t mTime) noexcept {
    return findReference(song, mTime, TimeKey::m);
}

extern "C" MIDIEvent *MIDIPrevR(const MIDISong *song, uint32_t rTime) noexcept {
    return findReference(song, rTime, TimeKey::r);
}

extern "C" uint32_t MIDIbMtoR(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) noexcept {
    const IndexTail *tail = ref ? usableTail(song) : nullptr;
    return ticksToMillis(ref, perTickAt(song, tail, positionOf(song, tail, ref), ref), mTime);
}

extern "C" uint32_t MIDIMtoR(const MIDISong *song, uint32_t mTime) noexcept {
    const IndexTail *tail = usableTail(song);
    const Reference ref = lookupReference(song, mTime, TimeKey::m, tail, true);
    return ticksToMillis(ref.event, perTickAt(song, tail, ref.position, ref.event), mTime);
}

extern "C" uint32_t MIDIbRtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t rTime) noexcept {
    const IndexTail *tail = ref ? usableTail(song) : nullptr;
    return millisToTicks(ref, perTickAt(song, tail, positionOf(song, tail, ref), ref), rTime);
}

extern "C" uint32_t MIDIRtoM(const MIDISong *song, uint32_t rTime) noexcept {
    const IndexTail *tail = usableTail(song);
    const Reference ref = lookupReference(song, rTime, TimeKey::r, tail, true);
    return millisToTicks(ref.event, perTickAt(song, tail, ref.position, ref.event), rTime);
}
