// What the lateness benchmarks share: the monotonic clock in nanoseconds, the
// plug-in loader, a hand-built song of marked two-byte channel messages on one
// track, and percentiles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kwplay.h"
#include "loader/loaded_player.h"

namespace kw::bench {

inline int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// A sorted, timed and marked song built by hand: one track, one output, every
// event a two-byte channel message at rTime = mTime = its millisecond.
struct MarkedSong {
    MIDISong song{};

    MarkedSong() {
        song.numTracks = 1;
        song.division = 96;
        song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
    }
    ~MarkedSong() {
        for (MIDIEvent *e = song.first; e;) {
            MIDIEvent *next = e->next;
            std::free(e);
            e = next;
        }
        std::free(song.tracks);
    }
    MarkedSong(const MarkedSong &) = delete;
    MarkedSong &operator=(const MarkedSong &) = delete;

    void add(uint32_t t, uint8_t status, uint8_t a, uint8_t b) {
        auto *e = static_cast<MIDIEvent *>(std::calloc(1, sizeof(MIDIEvent) + 2));
        e->rTime = e->mTime = t;
        e->status = status;
        e->length = 2;
        e->data[0] = a;
        e->data[1] = b;
        e->port = -1;
        e->flags = MIDI_EV_PLAY;
        e->index = song.numEvents++;
        e->prev = song.last;
        (song.last ? song.last->next : song.first) = e;
        song.last = e;
    }
};

inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace kw::bench
