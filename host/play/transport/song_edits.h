// Tempo and transposition changed on a loaded song in memory, always from the
// song's own values, so that any number of changes can be made and undone.
// The song must be sorted, timed and indexed; after apply() it is again.
#pragma once

#include <cstdint>
#include <vector>

#include "kwmidi.h"

namespace kw::host {

class SongEdits {
  public:
    static constexpr int kMinTempoPercent = 25;
    static constexpr int kMaxTempoPercent = 400;
    static constexpr int kMaxTranspose = 24;

    // Takes note of the song's tempo events and note numbers as they stand.
    explicit SongEdits(MIDISong &song);

    // Plays the song at `tempoPercent` of its own tempo and `semitones` away
    // from its own pitch (both clamped to their ranges).  Tempo events are
    // rewritten and the song re-timed; note numbers of every channel but 10
    // are moved, and a note pushed outside 0-127 is left out with its end:
    // both go to a muted track of their own behind the song's tracks, so that
    // no note is cut in half and a later change can bring them back.
    void apply(int tempoPercent, int semitones);

    int tempoPercent() const { return tempoPercent_; }
    int transpose() const { return transpose_; }
    // Note starts left out by the transposition in force.
    uint32_t notesLeftOut() const { return leftOut_; }
    // True when a tempo event hit the largest value a file can hold.
    bool tempoClamped() const { return tempoClamped_; }
    // The song's own tracks (the muted track of left-out notes not counted).
    int16_t songTracks() const { return songTracks_; }

  private:
    struct Tempo {
        MIDIEvent *event;
        uint32_t microseconds;  // per quarter note, as the file has it
    };
    struct Note {
        MIDIEvent *event;
        uint8_t key;    // as the file has it
        int16_t track;  // as the file has it
    };

    MIDISong &song_;
    std::vector<Tempo> tempos_;
    std::vector<Note> notes_;
    int16_t songTracks_;
    int tempoPercent_ = 100;
    int transpose_ = 0;
    uint32_t leftOut_ = 0;
    bool tempoClamped_ = false;
    bool startTempoAdded_ = false;
};

}  // namespace kw::host
