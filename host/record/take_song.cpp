/*
 * Builds the two-track song by copying track 0's meta events into `out`, then has the recorder
 * link its events behind them. Ticks are copied unchanged, which holds because the division is
 * copied too.
 */
#include "take_song.h"

#include <cstring>

namespace kw::host {

bool buildTakeWithConductor(const MIDISong &song, Recorder &recorder, MIDISong &out) {
    out.format = 1;
    out.division = song.division;
    MIDIInsertTrks(&out, 0, 2);
    // The count tells whether both tracks exist, which appendTo needs.
    if (out.numTracks != 2) return false;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        // The end of the track is written with the track.
        if (e->track != 0 || e->status != 0xFF || e->type == 0x2F) continue;
        MIDIEvent *copy = MIDINewEvent(e->length);
        if (!copy) return false;
        copy->status = e->status;
        copy->type = e->type;
        copy->mTime = e->mTime;
        std::memcpy(copy->data, e->data, e->length);
        MIDIInsert(&out, out.last, copy);
    }
    return recorder.appendTo(out);
}

}  // namespace kw::host
