// A song with its loop written out in time: the events before the loop's end,
// then each further round of the loop after a seam, then (when asked for) the
// rest of the song.  A player walks it as one song, so every round keeps the
// schedule exactly: no stop, no start reset, no wait between rounds.
//
// The seam before a round, all at the tick where the round before it ended:
// a note off for every note still sounding, Reset All Controllers on each
// channel whose controllers, pitch bend or pressure the loop changes, the
// state at the loop start as a player's chase sends it (programs, controllers,
// pitch bend, system exclusive, notes sounding across the loop start), and
// the tempo and time signature in force at the loop start.
#pragma once

#include <cstdint>
#include <optional>

#include "kwmidi.h"

namespace kw::host {

struct LoopLayout {
    uint32_t startTick = 0;  // the loop in the song
    uint32_t endTick = 0;
    int rounds = 1;  // rounds written out, the first pass up to the loop end included
    // The song after the loop's end follows the last round, up to `stopTick`
    // when given; else the written song ends with the last round.
    bool rest = false;
    std::optional<uint32_t> stopTick;

    uint32_t length() const { return endTick - startTick; }
    // The tick of the written song where the last round ends.
    uint32_t roundsEnd() const;
    // The song's tick for a tick of the written song; `round` (from 0) is the
    // round it lies in (the last one for the rest and beyond).
    uint32_t songTick(uint32_t writtenTick, int *round = nullptr) const;
    // The written song's tick for a song tick in round `round` (the first
    // pass: round 0); ticks from the loop's end on lie after the last round.
    uint32_t writtenTick(uint32_t songTick, int round = 0) const;
};

// Makes `out` (emptied first) the song written out by `layout`, with the
// song's format, division and track table, sorted, timed and indexed.
// `song` must be sorted, timed and indexed; its MIDIRescan marks are changed
// (to the loop start).  False when memory could not be had (`out` is empty).
bool writeOutLoop(MIDISong &song, const LoopLayout &layout, MIDISong &out);

}  // namespace kw::host
