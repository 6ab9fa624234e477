// Deterministic Standard MIDI File images for the benchmark: every case is
// built from a fixed seed, so two runs measure the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::bench {

struct BenchInput {
    std::string name;          // short case name printed in the tables
    std::string what;          // one line on what the file holds
    std::vector<uint8_t> image;
    uint32_t events = 0;       // events the reader must deliver (end-of-track not counted)
    uint32_t rescanTick = 0;   // start position handed to MIDIRescan
    bool adversarial = false;  // judged against the adversarial target
};

// Format 1, 16 tracks, about 1,000,000 events and 3.3 MB with running status;
// track 0 carries a tempo map (one tempo per beat, a time signature per measure).
BenchInput makeBigSong();
// song-1M with one tempo event, at tick 0, in place of the tempo per beat:
// the same events otherwise, at the same ticks.
BenchInput makeSteadySong();
// Format 0, 1,000,001 events: one tempo event at tick 0, then notes and
// controllers; no time signature.  Every walk back to the tempo in force goes
// to the head of the list.
BenchInput makeOneTempoSong();
// Format 1, 2,000 tracks of 500 events each.
BenchInput makeManyTracks();
// 200,000 note-offs with no note-on (pairing walks find nothing).
BenchInput makeUnmatchedNoteOffs();
// 100,000 program changes with no bank select.
BenchInput makeBanklessPrograms();
// Chase controllers and pitch bends cycling through (channel, controller, port)
// combinations of 16 tracks on 16 ports: every same-key walk goes back thousands.
BenchInput makeChaseCycle();

} // namespace kw::bench
