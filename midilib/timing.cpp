// MIDITime: real time (ms) and packed musical time of every event, in one pass
// over the list with 32-bit arithmetic and no allocation.
#include "index_tail.h"
#include "kwmidi.h"

namespace kw::midi {
namespace {

constexpr uint32_t kWrapMillis = 4294967;  // whole milliseconds in 2^32 microseconds

uint32_t packMusical(uint32_t measure, uint32_t beat, uint32_t tick) {
    return measure << 18 | (beat & 0x1Fu) << 13 | (tick & 0x1FFFu);
}

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" int32_t MIDITime(MIDISong *song) noexcept {
    if (!song || song->numEvents == 0) return 1;
    // Asked for new times, perhaps after tempo or time signature events were
    // changed: the index tail no longer speaks for them (also when there is
    // no division to time the song with).
    markIndexStale(song);
    // Without a division there is no tick length to compute with.
    if (song->division == 0) return 1;
    const int32_t division = song->division;

    uint32_t prevTick = 0;
    uint32_t micros = 0;  // wraps at 2^32; wraps are counted below
    uint32_t wraps = 0, wrapMillis = 0;
    // A negative (time-code) division is not interpreted: the signed quotients
    // still come out defined, only meaningless.
    uint32_t perTick = static_cast<uint32_t>(static_cast<int32_t>(kDefaultTempo) / division);
    uint32_t beatTicks = static_cast<uint32_t>(division);
    uint32_t measureBeats = 4;
    uint32_t measure = 0, beat = 0, tick = 0;

    for (MIDIEvent *e = song->first; e; e = e->next) {
        uint32_t d = e->mTime - prevTick;

        uint32_t before = micros;
        micros += d * perTick;
        if (micros < before) {
            ++wraps;
            wrapMillis += kWrapMillis;
        }
        uint32_t r = micros / 1000 + (micros % 1000 >= 500 ? 1 : 0);
        // 2^32 us = 4294967.296 ms; the fraction is approximated per wrap.
        if (wraps)
            r += wrapMillis + wraps / 4 + wraps / 32 + wraps / 128 + wraps / 256 + wraps / 512;
        e->rTime = r;

        tick += d;
        if (tick >= beatTicks) {
            beat += tick / beatTicks;
            tick %= beatTicks;
            if (beat >= measureBeats) {
                measure += beat / measureBeats;
                beat %= measureBeats;
            }
        }
        e->uTime = packMusical(measure, beat, tick);
        prevTick = e->mTime;

        if (e->status != 0xFF) continue;
        if (e->type == 0x51) {
            if (e->length == 3) {
                int32_t tempo = e->data[0] << 16 | e->data[1] << 8 | e->data[2];
                perTick = static_cast<uint32_t>(tempo / division);
            } else {
                song->flags |= MIDI_WARN_TEMPO;
            }
        } else if (e->type == 0x58) {
            if (e->length == 4) {
                // 2^31 does not fit a signed 32-bit divisor: divide in 64 bits.
                int64_t ticks = (int64_t{division} * 4) / (int64_t{1} << (e->data[1] % 32));
                // A signature of 0 beats, or a beat of 0 ticks, would be a
                // divisor of 0: such a signature leaves both lengths as they are.
                if (e->data[0] != 0 && ticks != 0) {
                    measureBeats = e->data[0];
                    beatTicks = static_cast<uint32_t>(ticks);
                }
            } else {
                song->flags |= MIDI_WARN_TIMESIG;
            }
        }
    }
    return 0;
}
