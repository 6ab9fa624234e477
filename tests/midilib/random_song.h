// Random songs for the differential tests: few tracks, channels, keys, ports
// and controllers, so that keys collide often; some events shorter than their
// status asks for, as an application might make them.
#pragma once

#include <random>

#include "midilib/song_fixture.h"

namespace kw::test {

// Fills a song with weighted random events whose keys, channels and ticks come from small ranges.
// The ticks are drawn first and, if asked for, sorted; then one event per tick is built and handed
// to the song's add. All choices come from the caller's generator through plain remainders, so the
// same starting state and shape give the same song again.
struct RandomSongShape {
    int events = 300;
    int tracks = 3;
    // Inclusive: ticks run from 0 to maxTick. With 300 events on 61 ticks, many events must share
    // a tick.
    uint32_t maxTick = 60;
    // If false, events are added in the order their ticks were drawn.
    bool timeOrdered = true;
};

// shape.tracks must be above 0, because it is the divisor when a track is picked.
inline void fillRandomSong(Song &s, std::mt19937 &rng, const RandomSongShape &shape) {
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    s.division = 96;
    s.setTracks(shape.tracks);
    std::vector<uint32_t> ticks(static_cast<size_t>(shape.events));
    for (uint32_t &t : ticks) t = rng() % (shape.maxTick + 1);
    if (shape.timeOrdered) std::sort(ticks.begin(), ticks.end());
    // Repeated entries are weights: 0 and 7 come up twice as often as the others, 2 times in 10.
    static const uint8_t controllers[] = {0, 0, 1, 7, 7, 10, 32, 64, 91, 121};
    for (uint32_t tick : ticks) {
        const int track = pick(shape.tracks);
        const uint8_t ch = static_cast<uint8_t>(pick(2));
        Bytes data;
        uint8_t status, type = 0;
        switch (pick(12)) {
            case 0:
            case 1:
            case 2:
                status = 0x90 | ch;
                // About one note-on in three has velocity 0, which MIDI treats as a note-off.
                data = {static_cast<uint8_t>(60 + pick(3)), static_cast<uint8_t>(pick(3) ? 64 : 0)};
                break;
            case 3:
                status = 0x80 | ch;
                data = {static_cast<uint8_t>(60 + pick(3)), 0};
                break;
            case 4:
            case 5:
                status = 0xB0 | ch;
                data = {controllers[pick(10)], static_cast<uint8_t>(pick(128))};
                break;
            case 6:
                status = 0xC0 | ch;
                data = {static_cast<uint8_t>(pick(128))};
                break;
            case 7:
                status = 0xE0 | ch;
                data = {0, static_cast<uint8_t>(pick(128))};
                break;
            case 8:
                status = static_cast<uint8_t>(pick(2) ? 0xD0 | ch : 0xA0 | ch);
                data = {static_cast<uint8_t>(pick(128)), 1};
                // Channel pressure has one data byte, key pressure two.
                if ((status & 0xF0) == 0xD0) data.pop_back();
                break;
            case 9:
                status = 0xFF;
                type = 0x21;
                data = {static_cast<uint8_t>(pick(3))};
                if (!pick(4)) data.clear();  // a port event without its byte
                break;
            case 10:
                status = 0xFF;
                type = static_cast<uint8_t>(pick(2) ? 0x51 : 0x01);
                data = {0x07, 0xA1, 0x20};
                break;
            default:
                status = 0xF0;
                data = {0x7E, 0xF7};
                break;
        }
        // Now and then an application-made event lacks data bytes.
        if (!pick(20) && !data.empty()) data.resize(static_cast<size_t>(pick(int(data.size()))));
        // A shortened event has lost at least one byte and may have none left, since the new size
        // is drawn from 0 to size - 1.
        s.add(track, tick, status, data, type);
    }
}

}  // namespace kw::test
