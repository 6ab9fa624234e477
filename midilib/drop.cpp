// MIDIDrop: releases every block of a song and leaves it empty.
#include <cstdlib>

#include "kwmidi.h"

extern "C" void MIDIDrop(MIDISong *song) noexcept {
    if (!song) return;
    std::free(song->index);
    song->index = nullptr;
    for (MIDIChunk *k = song->firstChunk; k;) {
        MIDIChunk *next = k->next;
        std::free(k);
        k = next;
    }
    song->firstChunk = song->lastChunk = nullptr;
    for (MIDIEvent *e = song->first; e;) {
        MIDIEvent *next = e->next;
        std::free(e);
        e = next;
    }
    std::free(song->tracks);
    song->tracks = nullptr;
    song->first = song->last = nullptr;
    song->format = 1;
    song->numTracks = 0;
    song->division = 96;
    song->numEvents = 0;
    song->flags = 0;
    song->user = 0;
}
