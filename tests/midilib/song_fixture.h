// Helpers for library tests: MIDI file images written out byte by byte, songs
// built event by event, and a plain view of a song's events for comparisons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "kwmidi.h"
#include "support/smf_bytes.h"

namespace kw::test {

// A plain copy of one event's file-visible fields.
struct Ev {
    int track;
    uint32_t mTime;
    uint8_t status;
    uint8_t type;
    Bytes data;
    bool operator==(const Ev &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Ev &e) {
    os << "{track " << e.track << ", tick " << e.mTime << ", status " << std::hex << int(e.status)
       << ", type " << int(e.type) << ", data";
    for (uint8_t b : e.data) os << ' ' << int(b);
    return os << std::dec << '}';
}

inline std::vector<Ev> events(const MIDISong &s) {
    std::vector<Ev> v;
    for (const MIDIEvent *e = s.first; e; e = e->next)
        v.push_back({e->track, e->mTime, e->status, e->type, Bytes(e->data, e->data + e->length)});
    return v;
}

// A new unlinked event, all other fields zero.
inline MIDIEvent *newEvent(int track, uint32_t mTime, uint8_t status, Bytes data = {},
                           uint8_t type = 0) {
    auto *e = static_cast<MIDIEvent *>(std::calloc(1, offsetof(MIDIEvent, data) + data.size()));
    e->track = static_cast<int16_t>(track);
    e->mTime = mTime;
    e->status = status;
    e->type = type;
    e->length = static_cast<uint32_t>(data.size());
    if (!data.empty()) std::memcpy(e->data, data.data(), data.size());
    return e;
}

// A song owned by the test, dropped at the end of its scope.
struct Song : MIDISong {
    Song() : MIDISong{} {}
    Song(const Song &) = delete;
    ~Song() { MIDIDrop(this); }

    // Appends an event at the end of the list (tracks grow to fit).
    MIDIEvent *add(int track, uint32_t mTime, uint8_t status, Bytes data = {}, uint8_t type = 0) {
        MIDIEvent *e = newEvent(track, mTime, status, std::move(data), type);
        e->prev = last;
        if (last)
            last->next = e;
        else
            first = e;
        last = e;
        ++numEvents;
        if (track >= numTracks) setTracks(track + 1);
        return e;
    }

    void setTracks(int n) {
        if (n <= 0) return;
        size_t from = numTracks > 0 && tracks ? static_cast<size_t>(numTracks) : 0;
        tracks = static_cast<MIDITrack *>(std::realloc(tracks, sizeof(MIDITrack) * size_t(n)));
        for (size_t t = from; t < size_t(n); ++t) tracks[t] = MIDITrack{};
        numTracks = static_cast<int16_t>(n);
    }

    int32_t parse(const Bytes &image) {
        return MIDIParse(image.data(), static_cast<uint32_t>(image.size()), this);
    }

    Bytes unparse() const {
        uint8_t *img = nullptr;
        uint32_t n = MIDIUnparse(this, &img);
        Bytes b(img, img + n);
        std::free(img);
        return b;
    }

    std::vector<MIDIEvent *> list() const {
        std::vector<MIDIEvent *> v;
        for (MIDIEvent *e = first; e; e = e->next) v.push_back(e);
        return v;
    }
};

}  // namespace kw::test
