// Conversions between ticks and milliseconds, counted on from a reference event.
#include "kwmidi.h"
#include "lookup.h"

using kw::midi::findReference;
using kw::midi::microsPerTick;
using kw::midi::tempoAt;
using kw::midi::TimeKey;

namespace {

// Largest tick distance whose product with up to 10000 us per tick fits 32 bits.
constexpr uint32_t kMaxExactTicks = 429496;
// Largest millisecond distance whose product with 1000 fits 32 bits.
constexpr uint32_t kMaxExactMillis = 4294967;

}  // namespace

extern "C" MIDIEvent *MIDIPrevM(const MIDISong *song, uint32_t mTime) noexcept {
    return findReference(song, mTime, TimeKey::m);
}

extern "C" MIDIEvent *MIDIPrevR(const MIDISong *song, uint32_t rTime) noexcept {
    return findReference(song, rTime, TimeKey::r);
}

extern "C" uint32_t MIDIbMtoR(const MIDISong *song, const MIDIEvent *ref, uint32_t mTime) noexcept {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t baseTime = ref ? ref->rTime : 0;
    const uint32_t perTick = microsPerTick(tempoAt(ref), song->division);
    const uint32_t d = mTime - baseTick;
    // Long distances drop their last d mod 1000 ticks so the product stays in 32 bits.
    if (d <= kMaxExactTicks) return baseTime + (d * perTick) / 1000u;
    return baseTime + (d / 1000u) * perTick;
}

extern "C" uint32_t MIDIMtoR(const MIDISong *song, uint32_t mTime) noexcept {
    return MIDIbMtoR(song, findReference(song, mTime, TimeKey::m), mTime);
}

extern "C" uint32_t MIDIbRtoM(const MIDISong *song, const MIDIEvent *ref, uint32_t rTime) noexcept {
    const uint32_t baseTick = ref ? ref->mTime : 0;
    const uint32_t baseTime = ref ? ref->rTime : 0;
    const uint32_t perTick = microsPerTick(tempoAt(ref), song->division);
    // Time does not advance with the ticks: the reference event's own tick is
    // the first one that reaches the time.
    if (perTick == 0) return baseTick;
    const uint32_t d = rTime - baseTime;
    if (d <= kMaxExactMillis) return baseTick + (d * 1000u) / perTick;
    return baseTick + (d / perTick) * 1000u;
}

extern "C" uint32_t MIDIRtoM(const MIDISong *song, uint32_t rTime) noexcept {
    return MIDIbRtoM(song, findReference(song, rTime, TimeKey::r), rTime);
}
