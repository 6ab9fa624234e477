// The record layout is a binary interface with separately built modules (the
// real-time players walk a host's song): pin it here so a change cannot slip
// through a rebuild of the library alone.
#include <cstddef>

#include "kwmidi.h"

static_assert(sizeof(void *) == 8, "the pinned offsets below are those of LP64 platforms");

static_assert(offsetof(MIDIEvent, index) == 0);
static_assert(offsetof(MIDIEvent, flags) == 4);
static_assert(offsetof(MIDIEvent, mTime) == 8);
static_assert(offsetof(MIDIEvent, rTime) == 12);
static_assert(offsetof(MIDIEvent, uTime) == 16);
static_assert(offsetof(MIDIEvent, track) == 20);
static_assert(offsetof(MIDIEvent, prev) == 24);
static_assert(offsetof(MIDIEvent, next) == 32);
static_assert(offsetof(MIDIEvent, partner) == 40);
static_assert(offsetof(MIDIEvent, port) == 48);
static_assert(offsetof(MIDIEvent, bank) == 52);
static_assert(offsetof(MIDIEvent, program) == 56);
static_assert(offsetof(MIDIEvent, length) == 60);
static_assert(offsetof(MIDIEvent, status) == 64);
static_assert(offsetof(MIDIEvent, type) == 65);
static_assert(offsetof(MIDIEvent, data) == 66);

static_assert(offsetof(MIDIChunk, prev) == 0);
static_assert(offsetof(MIDIChunk, next) == 8);
static_assert(offsetof(MIDIChunk, size) == 16);
static_assert(offsetof(MIDIChunk, bytes) == 20);

static_assert(offsetof(MIDITrack, user) == 0);
static_assert(offsetof(MIDITrack, mute) == 4);
static_assert(offsetof(MIDITrack, port) == 8);
static_assert(offsetof(MIDITrack, bank) == 12);
static_assert(offsetof(MIDITrack, program) == 16);
static_assert(sizeof(MIDITrack) == 20);

static_assert(offsetof(MIDISong, firstChunk) == 0);
static_assert(offsetof(MIDISong, lastChunk) == 8);
static_assert(offsetof(MIDISong, format) == 16);
static_assert(offsetof(MIDISong, numTracks) == 18);
static_assert(offsetof(MIDISong, division) == 20);
static_assert(offsetof(MIDISong, numEvents) == 24);
static_assert(offsetof(MIDISong, flags) == 28);
static_assert(offsetof(MIDISong, first) == 32);
static_assert(offsetof(MIDISong, last) == 40);
static_assert(offsetof(MIDISong, index) == 48);
static_assert(offsetof(MIDISong, user) == 56);
static_assert(offsetof(MIDISong, tracks) == 64);

// The module's description text, readable without loading the module:
// `readelf -p .kwdesc libkwmidi.so`.
[[gnu::used, gnu::section(".kwdesc")]] static const char kwDescription[] = "KW MIDI Library v.0.02";
