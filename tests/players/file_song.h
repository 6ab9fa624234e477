// Songs for the file-based player tests: songs made ready for a start
// position the way a host does, and the events of a written file read back
// for comparison.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "kwmidi.h"
#include "support/smf_bytes.h"

namespace kw::test {

// A song read from an image and made ready to play from `startMs`:
// parsed, sorted, timed, indexed and marked, as a host does.
struct ReadySong {
    MIDISong song{};
    ReadySong(const std::vector<uint8_t> &image, uint32_t startMs) {
        MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &song);
        MIDISort(&song);
        MIDITime(&song);
        MIDIIndex(&song);
        MIDIRescan(&song, MIDIRtoM(&song, startMs));
    }
    ~ReadySong() { MIDIDrop(&song); }
    ReadySong(const ReadySong &) = delete;
    ReadySong &operator=(const ReadySong &) = delete;
};

// A song put together by hand, with times and play marks set directly.
struct HandSong {
    MIDISong song{};
    HandSong(int16_t format, int16_t tracks) {
        song.format = format;
        song.numTracks = tracks;
        song.division = 480;
    }
    ~HandSong() { MIDIDrop(&song); }
    HandSong(const HandSong &) = delete;
    HandSong &operator=(const HandSong &) = delete;
    // bytes: status, then for meta the type, then the data.
    MIDIEvent *add(uint32_t rTime, int16_t track, bool play, std::vector<uint8_t> bytes) {
        const bool meta = bytes[0] == 0xFF;
        const std::size_t skip = meta ? 2 : 1;
        MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(bytes.size() - skip));
        e->index = 0;
        e->flags = play ? MIDI_EV_PLAY : 0;
        e->mTime = rTime;
        e->rTime = rTime;
        e->uTime = 0;
        e->track = track;
        e->partner = nullptr;
        e->port = e->bank = e->program = -1;
        e->status = bytes[0];
        e->type = meta ? bytes[1] : 0;
        std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(skip), bytes.end(), e->data);
        MIDIInsert(&song, song.last, e);
        return e;
    }
};

// An event as a file holds it.
struct FileEvent {
    int track;
    uint32_t tick;
    uint8_t status;
    uint8_t type;
    std::vector<uint8_t> data;
    bool operator==(const FileEvent &o) const {
        return std::tie(track, tick, status, type, data) ==
               std::tie(o.track, o.tick, o.status, o.type, o.data);
    }
};

inline std::ostream &operator<<(std::ostream &os, const FileEvent &e) {
    os << "{track " << e.track << " tick " << e.tick << " status " << int(e.status) << " type "
       << int(e.type) << " data";
    for (uint8_t b : e.data) os << ' ' << int(b);
    return os << '}';
}

struct FileContents {
    int format = -1;
    int tracks = -1;
    int division = -1;
    std::vector<FileEvent> events;  // track by track, in file order, without end-of-track
};

inline FileContents readImage(const uint8_t *image, uint32_t size) {
    FileContents c;
    MIDISong song{};
    MIDIParse(image, size, &song);
    c.format = song.format;
    c.tracks = song.numTracks;
    c.division = song.division;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status == 0xFF && e->type == 0x2F) continue;
        c.events.push_back({e->track, e->mTime, e->status, e->type,
                            std::vector<uint8_t>(e->data, e->data + e->length)});
    }
    MIDIDrop(&song);
    std::stable_sort(c.events.begin(), c.events.end(),
                     [](const FileEvent &a, const FileEvent &b) { return a.track < b.track; });
    return c;
}

inline std::vector<uint8_t> readFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// What the temporary file must hold for `song` played from `start` with
// `leadIn`: the tempo event, then every marked event, each at its time in
// milliseconds less the start (or at the lead-in before the start), in the
// track the copy rules give.
inline std::vector<FileEvent> expectedEvents(const MIDISong &song, uint32_t start,
                                             uint32_t leadIn) {
    std::vector<FileEvent> out = {{0, 0, 0xFF, 0x51, {0x07, 0x53, 0x00}}};
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (!(e->flags & MIDI_EV_PLAY)) continue;
        int track = e->track;
        if (song.format == 0)
            track = e->status >= 0x80 && e->status <= 0xEF ? (e->status & 0x0F) + 1 : 1;
        const uint32_t tick = e->rTime < start ? leadIn : e->rTime - start + leadIn;
        out.push_back(
            {track, tick, e->status, e->type, std::vector<uint8_t>(e->data, e->data + e->length)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const FileEvent &a, const FileEvent &b) { return a.track < b.track; });
    return out;
}

}  // namespace kw::test
