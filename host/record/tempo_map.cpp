#include "tempo_map.h"

#include <algorithm>

namespace kw::host {

namespace {

// Microseconds per tick as the timing pass counts them: the tempo (us per
// quarter note) divided by the division, cut toward zero.
uint32_t usPerTick(uint32_t tempo, int16_t division) {
    return division > 0 ? tempo / static_cast<uint32_t>(division) : 0;
}

}  // namespace

TempoMap::TempoMap(const MIDISong &song) {
    // Microseconds counted on from each tempo event, as the timing pass
    // counts them (it rounds only each event's milliseconds).
    segments_.push_back({0, 0, usPerTick(500000, song.division)});
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status != 0xFF || e->type != 0x51 || e->length != 3) continue;
        const Segment &last = segments_.back();
        const uint32_t tempo = uint32_t{e->data[0]} << 16 | uint32_t{e->data[1]} << 8 | e->data[2];
        const Segment s{e->mTime, last.us + uint64_t{e->mTime - last.tick} * last.usPerTick,
                        usPerTick(tempo, song.division)};
        // A later tempo at the same tick wins, as in the timing pass.
        if (last.tick == s.tick)
            segments_.back() = s;
        else
            segments_.push_back(s);
    }
}

const TempoMap::Segment &TempoMap::segmentForUs(uint64_t us) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), us,
                                  [](uint64_t v, const Segment &s) { return v < s.us; });
    return after == segments_.begin() ? segments_.front() : *(after - 1);
}

const TempoMap::Segment &TempoMap::segmentForTick(uint32_t tick) const {
    auto after = std::upper_bound(segments_.begin(), segments_.end(), tick,
                                  [](uint32_t v, const Segment &s) { return v < s.tick; });
    return after == segments_.begin() ? segments_.front() : *(after - 1);
}

uint64_t TempoMap::tickAt(uint64_t us) const {
    const Segment &s = segmentForUs(us);
    if (s.usPerTick == 0 || us <= s.us) return s.tick;
    return s.tick + (us - s.us + s.usPerTick / 2) / s.usPerTick;
}

uint64_t TempoMap::usAt(uint32_t tick) const {
    const Segment &s = segmentForTick(tick);
    return s.us + uint64_t{tick - s.tick} * s.usPerTick;
}

}  // namespace kw::host
