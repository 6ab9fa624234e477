// Songs for the real-time players built by hand, already in the state a
// player needs (sorted, timed, marked): each event gets its rTime, port,
// track and MIDI_EV_PLAY flag directly.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kwmidi.h"

namespace kw::test {

struct RtSong {
    MIDISong song{};

    explicit RtSong(int16_t tracks = 1) {
        song.format = 1;
        song.division = 96;
        song.numTracks = tracks;
        song.tracks =
            static_cast<MIDITrack *>(std::calloc(static_cast<size_t>(tracks), sizeof(MIDITrack)));
    }
    ~RtSong() {
        for (MIDIEvent *e = song.first; e;) {
            MIDIEvent *next = e->next;
            std::free(e);
            e = next;
        }
        std::free(song.tracks);
    }
    RtSong(const RtSong &) = delete;
    RtSong &operator=(const RtSong &) = delete;

    // Appends an event (the list is kept in the order of the calls).
    MIDIEvent *add(uint32_t rTime, uint8_t status, std::initializer_list<uint8_t> data,
                   int32_t port = -1, int16_t track = 0, bool marked = true) {
        return addBytes(rTime, status, std::vector<uint8_t>(data), port, track, marked);
    }
    MIDIEvent *addBytes(uint32_t rTime, uint8_t status, const std::vector<uint8_t> &data,
                        int32_t port = -1, int16_t track = 0, bool marked = true) {
        auto *e = static_cast<MIDIEvent *>(std::calloc(1, sizeof(MIDIEvent) + data.size()));
        e->rTime = rTime;
        e->mTime = rTime;
        e->status = status;
        e->type = status == 0xFF && !data.empty() ? data[0] : 0;
        e->length = static_cast<uint32_t>(data.size());
        if (!data.empty()) std::memcpy(e->data, data.data(), data.size());
        e->port = port;
        e->bank = -1;
        e->program = -1;
        e->track = track;
        e->flags = marked ? MIDI_EV_PLAY : 0;
        e->index = song.numEvents++;
        e->prev = song.last;
        if (song.last)
            song.last->next = e;
        else
            song.first = e;
        song.last = e;
        return e;
    }
    MIDIEvent *noteOn(uint32_t rTime, uint8_t key = 60, int32_t port = -1, int16_t track = 0) {
        return add(rTime, 0x90, {key, 100}, port, track);
    }
    MIDIEvent *meta(uint32_t rTime, int16_t track = 0) {
        return add(rTime, 0xFF, {0x01, 'x'}, -1, track);
    }
    void mute(int16_t track) { song.tracks[track].mute = 1; }
};

// A message as it reached an output: first byte's time and all its bytes.
struct Message {
    uint32_t time = 0;
    std::vector<uint8_t> bytes;
    bool operator==(const Message &o) const { return bytes == o.bytes; }
};

// The 32 messages of the controller reset.
inline std::vector<std::vector<uint8_t>> controllerReset() {
    std::vector<std::vector<uint8_t>> out;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        out.push_back({uint8_t(0xB0 | ch), 121, 0});
        out.push_back({uint8_t(0xB0 | ch), 120, 0});
    }
    return out;
}

// Splits a byte stream into messages at each status byte (0x80 and above,
// except F7 inside a System Exclusive message).
inline std::vector<std::vector<uint8_t>> splitMessages(const std::vector<uint8_t> &stream) {
    std::vector<std::vector<uint8_t>> out;
    bool inSysex = false;
    for (uint8_t b : stream) {
        bool starts = b >= 0x80 && !(inSysex && b == 0xF7);
        if (starts || out.empty()) out.push_back({});
        out.back().push_back(b);
        if (b == 0xF0) inSysex = true;
        if (b == 0xF7 || (b >= 0x80 && b != 0xF0)) inSysex = false;
    }
    return out;
}

}  // namespace kw::test
