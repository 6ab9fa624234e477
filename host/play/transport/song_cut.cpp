/*
 * Builds a shortened song by copying events one by one until the first at or past the end tick,
 * which relies on the song being sorted by time. The copies own their data, so the source is left
 * unchanged.
 */
#include "song_cut.h"

#include <cstring>

namespace kw::host {

bool copySongBefore(const MIDISong &song, uint32_t endTick, MIDISong &cut) {
    MIDIDrop(&cut);
    cut.format = song.format;
    cut.division = song.division;
    if (song.numTracks > 0) {
        MIDIInsertTrks(&cut, 0, song.numTracks);
        if (cut.numTracks != song.numTracks) return false;
        std::memcpy(cut.tracks, song.tracks,
                    sizeof(MIDITrack) * static_cast<size_t>(song.numTracks));
    }
    MIDIEvent *after = nullptr;
    for (const MIDIEvent *e = song.first; e && e->mTime < endTick; e = e->next) {
        MIDIEvent *copy = MIDINewEvent(e->length);
        if (!copy) {
            MIDIDrop(&cut);
            return false;
        }
        copy->mTime = e->mTime;
        copy->track = e->track;
        copy->status = e->status;
        copy->type = e->type;
        if (e->length) std::memcpy(copy->data, e->data, e->length);
        // Each copy goes in behind the previous one, which keeps the source's order among events
        // at the same tick.
        MIDIInsert(&cut, after, copy);
        after = copy;
    }
    MIDITime(&cut);
    MIDIIndex(&cut);
    return true;
}

}  // namespace kw::host
