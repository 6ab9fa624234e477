/*
 * Changes a song's format in place by renumbering the tracks of its events and adding or removing
 * tracks to match.
 */
#include "song_format.h"

#include <cstdint>

namespace kw::host {

void toFormat0(MIDISong &song) {
    for (MIDIEvent *e = song.first; e; e = e->next) e->track = 0;
    // The events have moved to track 0 by now, so the tracks removed here own none.
    if (song.numTracks > 1) MIDIDeleteTrks(&song, 1, song.numTracks - 1);
    if (song.numTracks < 1) MIDIInsertTrks(&song, 0, 1);
    song.format = 0;
}

void toFormat1(MIDISong &song) {
    // A song with several tracks, or none, only gets its format number changed.
    if (song.numTracks == 1) {
        uint32_t used = 0;
        for (const MIDIEvent *e = song.first; e; e = e->next)
            if (e->status >= 0x80 && e->status < 0xF0) used |= 1u << (e->status & 0x0F);
        int16_t trackOf[16] = {};
        int16_t count = 0;
        // With channels 1 and 10 in use, trackOf[0] becomes 1 and trackOf[9] becomes 2.
        for (int c = 0; c < 16; ++c)
            if (used & (1u << c)) trackOf[c] = static_cast<int16_t>(++count);
        if (count > 0) {
            MIDIInsertTrks(&song, 1, count);
            for (MIDIEvent *e = song.first; e; e = e->next)
                if (e->status >= 0x80 && e->status < 0xF0) e->track = trackOf[e->status & 0x0F];
        }
    }
    song.format = 1;
}

}  // namespace kw::host
