#include "temp_image.h"

#include <cstdlib>
#include <cstring>

namespace kw::play {

namespace {

constexpr int16_t kDivision = 480;
constexpr int32_t kFormat0Tracks = 17;

int32_t trackFor(const MIDISong *song, const MIDIEvent *event) {
    if (song->format != 0) return event->track;
    // A format 0 song gets one track per channel; everything that is not a
    // channel message (system exclusive, meta) goes with channel 1.
    if (event->status >= 0x80 && event->status <= 0xEF) return (event->status & 0x0F) + 1;
    return 1;
}

}  // namespace

uint32_t MakeTempImage(const MIDISong *song, uint8_t **image, uint32_t start, int32_t leadIn,
                       bool *outOfMemory) {
    if (outOfMemory) *outOfMemory = false;
    if (!song || !image || song->numEvents == 0) return 0;

    MIDISong scratch;
    std::memset(&scratch, 0, sizeof scratch);
    scratch.format = 1;
    scratch.division = kDivision;

    int32_t tracks = song->format != 0 ? int32_t{song->numTracks} : kFormat0Tracks;
    // The tempo event needs track 0 even in a song that claims no tracks.
    if (tracks < 1) tracks = 1;
    MIDIInsertTrks(&scratch, 0, tracks);

    bool failed = scratch.numTracks != tracks;
    // 480,000 microseconds per quarter note: one tick is one millisecond.
    MIDIEvent *tempo = failed ? nullptr : MIDINewEvent(3);
    if (tempo) {
        tempo->mTime = 0;
        tempo->track = 0;
        tempo->status = 0xFF;
        tempo->type = 0x51;
        tempo->data[0] = 0x07;
        tempo->data[1] = 0x53;
        tempo->data[2] = 0x00;
        MIDIInsert(&scratch, scratch.last, tempo);
    } else {
        failed = true;
    }

    const uint32_t lead = static_cast<uint32_t>(leadIn);
    bool anyFromStart = false;
    for (const MIDIEvent *ev = song->first; ev && !failed; ev = ev->next) {
        if (!(ev->flags & MIDI_EV_PLAY)) continue;
        const int32_t track = trackFor(song, ev);
        // An event outside the track table has no place in the file.
        if (track < 0 || track >= tracks) continue;
        MIDIEvent *copy = MIDINewEvent(ev->length);
        if (!copy) {
            failed = true;
            break;
        }
        if (ev->rTime < start) {
            copy->mTime = lead;
        } else {
            copy->mTime = ev->rTime - start + lead;
            anyFromStart = true;
        }
        copy->track = static_cast<int16_t>(track);
        copy->status = ev->status;
        copy->type = ev->type;
        if (ev->length) std::memcpy(copy->data, ev->data, ev->length);
        MIDIInsert(&scratch, scratch.last, copy);
    }

    uint32_t size = 0;
    if (!failed && anyFromStart) {
        uint8_t *bytes = nullptr;
        size = MIDIUnparse(&scratch, &bytes);
        if (size == 0 || !bytes) {
            std::free(bytes);
            size = 0;
            failed = true;
        } else {
            *image = bytes;
        }
    }
    MIDIDrop(&scratch);
    if (failed && outOfMemory) *outOfMemory = true;
    return size;
}

}  // namespace kw::play
