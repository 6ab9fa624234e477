// Builds songs event by event for tests that must not depend on the file
// reader, and releases everything they hold.
#pragma once

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kwmidi.h"

namespace kw::test {

struct SongBuilder {
    MIDISong song{};

    SongBuilder() { song.division = 96; }
    explicit SongBuilder(int16_t division) { song.division = division; }
    SongBuilder(const SongBuilder &) = delete;
    SongBuilder &operator=(const SongBuilder &) = delete;
    ~SongBuilder() { release(song); }

    // Appends an event at the end of the list.
    MIDIEvent *add(uint32_t mTime, uint8_t status, uint8_t type,
                   std::initializer_list<uint8_t> data, int16_t track = 0) {
        MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(data.size()));
        e->mTime = mTime;
        e->track = track;
        e->status = status;
        e->type = type;
        uint32_t i = 0;
        for (uint8_t b : data) e->data[i++] = b;
        MIDIInsert(&song, song.last, e);
        if (track >= song.numTracks) song.numTracks = static_cast<int16_t>(track + 1);
        return e;
    }
    MIDIEvent *note(uint32_t mTime, int16_t track = 0) {
        return add(mTime, 0x90, 0, {60, 100}, track);
    }
    MIDIEvent *tempo(uint32_t mTime, uint32_t usPerQuarter, int16_t track = 0) {
        return add(mTime, 0xFF, 0x51,
                   {uint8_t(usPerQuarter >> 16), uint8_t(usPerQuarter >> 8), uint8_t(usPerQuarter)},
                   track);
    }
    MIDIEvent *timeSig(uint32_t mTime, uint8_t numerator, uint8_t exponent, int16_t track = 0) {
        return add(mTime, 0xFF, 0x58, {numerator, exponent, 24, 8}, track);
    }

    // Builds the index array as the index pass does (entries in list order).
    void index() { buildIndex(song); }

    static void buildIndex(MIDISong &s) {
        std::free(s.index);
        s.index = nullptr;
        if (s.numEvents == 0) return;
        s.index = static_cast<MIDIEvent **>(std::malloc(s.numEvents * sizeof(MIDIEvent *)));
        uint32_t i = 0;
        for (MIDIEvent *e = s.first; e && i < s.numEvents; e = e->next, ++i) {
            s.index[i] = e;
            e->index = i;
        }
    }

    static void release(MIDISong &s) {
        std::free(s.index);
        for (MIDIEvent *e = s.first; e;) {
            MIDIEvent *next = e->next;
            std::free(e);
            e = next;
        }
        for (MIDIChunk *c = s.firstChunk; c;) {
            MIDIChunk *next = c->next;
            std::free(c);
            c = next;
        }
        std::free(s.tracks);
        s = MIDISong{};
    }
};

// Walks a song's list in both directions and checks that it is consistent.
inline bool listIsSound(const MIDISong &s) {
    uint32_t n = 0;
    const MIDIEvent *prev = nullptr;
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        if (e->prev != prev) return false;
        prev = e;
        if (++n > s.numEvents) return false;
    }
    return n == s.numEvents && s.last == prev;
}

}  // namespace kw::test
