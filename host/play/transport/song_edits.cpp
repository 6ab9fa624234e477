/*
 * Changes the speed and pitch of a song by rewriting its events in place. The constructor records
 * the original tempo and key values beside pointers to their events, and each change is computed
 * from those records, so rounding and clamping never build up. The events must therefore stay
 * allocated while the object is in use.
 */
#include "song_edits.h"

#include <algorithm>

namespace kw::host {

namespace {

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note: 120 bpm
constexpr uint32_t kLargestTempo = 0xFFFFFF;

// The length test guards the three data bytes that are read and rewritten later.
bool isTempo(const MIDIEvent *e) { return e->status == 0xFF && e->type == 0x51 && e->length == 3; }

// Note off, note on and key pressure carry a note number; channel 10 holds
// drums, whose note numbers name instruments, not pitches.
bool isPitched(const MIDIEvent *e) {
    return e->status >= 0x80 && e->status < 0xB0 && (e->status & 0x0F) != 9 && e->length >= 1;
}

}  // namespace

SongEdits::SongEdits(MIDISong &song) : song_(song), songTracks_(song.numTracks) {
    for (MIDIEvent *e = song.first; e; e = e->next) {
        if (isTempo(e))
            tempos_.push_back(
                {e, static_cast<uint32_t>(e->data[0] << 16 | e->data[1] << 8 | e->data[2])});
        else if (isPitched(e))
            notes_.push_back({e, e->data[0], e->track});
    }
}

// Each half runs only when its value differs from the one in force, but timing and index are
// rebuilt on every call.
void SongEdits::apply(int tempoPercent, int semitones) {
    tempoPercent = std::clamp(tempoPercent, kMinTempoPercent, kMaxTempoPercent);
    semitones = std::clamp(semitones, -kMaxTranspose, kMaxTranspose);

    if (tempoPercent != tempoPercent_) {
        // Before its first tempo event a song runs at 120 bpm; a tempo event
        // at its start lets that part change speed too.
        if (!startTempoAdded_ && (tempos_.empty() || tempos_.front().event->mTime != 0) &&
            song_.numTracks > 0) {
            if (MIDIEvent *e = MIDINewEvent(3)) {
                e->status = 0xFF;
                e->type = 0x51;
                e->track = 0;
                e->mTime = 0;
                MIDIInsert(&song_, nullptr, e);
                // Recorded at the front with the default tempo, so it is scaled like the others
                // and returns to 120 bpm at 100 percent.
                tempos_.insert(tempos_.begin(), {e, kDefaultTempo});
                startTempoAdded_ = true;
            }
        }
        tempoClamped_ = false;
        for (const Tempo &t : tempos_) {
            // A higher percentage means fewer microseconds: 500000 at 200 percent becomes 250000.
            // At 25 percent, values from 4194304 up exceed three bytes and are clamped.
            uint64_t us = static_cast<uint64_t>(t.microseconds) * 100 / tempoPercent;
            if (us > kLargestTempo) {
                us = kLargestTempo;
                tempoClamped_ = true;
            }
            // Integer division reaches zero for tiny values, such as 3 * 100 / 400.
            if (us == 0) us = 1;
            t.event->data[0] = static_cast<uint8_t>(us >> 16);
            t.event->data[1] = static_cast<uint8_t>(us >> 8);
            t.event->data[2] = static_cast<uint8_t>(us);
        }
        tempoPercent_ = tempoPercent;
    }

    if (semitones != transpose_) {
        bool anyOut = false;
        for (const Note &n : notes_)
            if (n.key + semitones < 0 || n.key + semitones > 127) anyOut = true;
        // An unchanged track count means the extra track is not there yet; it is added once and
        // then reused, with `songTracks_` as its index.
        if (anyOut && song_.numTracks == songTracks_) {
            MIDIInsertTrks(&song_, songTracks_, 1);
            song_.tracks[songTracks_].mute = 1;
        }
        leftOut_ = 0;
        for (const Note &n : notes_) {
            const int key = n.key + semitones;
            if (key < 0 || key > 127) {
                // Key 120 moved up 12 would be 132, so the event gets its own 120 back and waits
                // on the muted track. A later change that brings it into range restores its track
                // too.
                n.event->data[0] = n.key;
                n.event->track = songTracks_;
                // A note on with velocity zero ends a note, so it is not counted as a start.
                if ((n.event->status & 0xF0) == 0x90 && n.event->length >= 2 && n.event->data[1])
                    ++leftOut_;
            } else {
                n.event->data[0] = static_cast<uint8_t>(key);
                n.event->track = n.track;
            }
        }
        transpose_ = semitones;
    }

    MIDITime(&song_);
    MIDIIndex(&song_);
}

}  // namespace kw::host
