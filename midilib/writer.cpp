// MIDIUnparse: song -> Standard MIDI File image.  Each track chunk holds the
// events of one track number in list order with running status, followed by
// an end-of-track event.  Two walks over the list: the first sizes every track
// chunk, the second writes each event straight into its track's place in an
// image block of exactly the final size, so a song of many tracks costs no
// more than one of a single track.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "kwmidi.h"
#include "list_walk.h"

namespace kw::midi {
namespace {

constexpr uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};

struct TrackState {
    uint32_t prevTick = 0;
    uint8_t lastStatus = 0xFF;
    uint64_t bytes = 0;      // first walk: size of the track data so far
    uint8_t *out = nullptr;  // second walk: where its next byte goes
};

// Running status leaves the status byte out only where the reader would take
// it back: a first data byte with its top bit set (a corrupt file's channel
// message, read as it stood) would read back as a status byte, so such an
// event keeps its status byte.
bool keepsRunningStatus(const TrackState &t, const MIDIEvent *e) {
    return t.lastStatus < 0xF0 && t.lastStatus == e->status &&
           !(e->length != 0 && (e->data[0] & 0x80) != 0);
}

uint64_t eventSize(const TrackState &t, const MIDIEvent *e) {
    const uint32_t delta = e->mTime - t.prevTick;
    uint64_t n = (delta < 0x80 ? 1 : vlqSize(delta)) + (keepsRunningStatus(t, e) ? 0 : 1);
    if (e->status == 0xFF)
        n += 1 + vlqSize(e->length);
    else if (e->status == 0xF0 || e->status == 0xF7)
        n += vlqSize(e->length);
    return n + e->length;
}

uint8_t *writeEvent(uint8_t *out, const TrackState &t, const MIDIEvent *e) {
    const uint32_t delta = e->mTime - t.prevTick;
    if (delta < 0x80)
        *out++ = static_cast<uint8_t>(delta);
    else
        out = writeVlq(out, delta);
    if (!keepsRunningStatus(t, e)) *out++ = e->status;
    if (e->status == 0xFF) {
        *out++ = e->type;
        out = writeVlq(out, e->length);
    } else if (e->status == 0xF0 || e->status == 0xF7) {
        out = writeVlq(out, e->length);
    }
    if (e->length <= 2) {
        // Channel messages: no call for one or two bytes.
        if (e->length) out[0] = e->data[0];
        if (e->length == 2) out[1] = e->data[1];
    } else {
        std::memcpy(out, e->data, e->length);
    }
    return out + e->length;
}

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" uint32_t MIDIUnparse(const MIDISong *song, uint8_t **image) noexcept {
    if (!image) return 0;
    *image = nullptr;
    if (!song) return 0;
    const int32_t numTracks = song->numTracks > 0 ? song->numTracks : 0;

    std::vector<TrackState> tracks;
    try {
        tracks.resize(static_cast<size_t>(numTracks));
    } catch (...) {
        return 0;
    }

    // Events whose track has no chunk are not written.
    ListPrefetch sizing(song);
    for (const MIDIEvent *e = song->first; e; e = e->next) {
        sizing.step(e);
        if (e->track < 0 || e->track >= numTracks) continue;
        TrackState &t = tracks[static_cast<size_t>(e->track)];
        t.bytes += eventSize(t, e);
        t.prevTick = e->mTime;
        t.lastStatus = e->status;
    }

    uint64_t total = 14;
    for (const MIDIChunk *k = song->firstChunk; k; k = k->next) total += k->size;
    for (const TrackState &t : tracks) total += 8 + t.bytes + sizeof kEndOfTrack;
    // The length is a 32-bit result: an image beyond it cannot be described.
    if (total > UINT32_MAX) return 0;

    auto *buf = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(total)));
    if (!buf) return 0;
    uint8_t *out = buf;
    std::memcpy(out, "MThd", 4);
    writeBe32(out + 4, 6);
    writeBe16(out + 8, static_cast<uint16_t>(song->format));
    writeBe16(out + 10, static_cast<uint16_t>(song->numTracks));
    writeBe16(out + 12, static_cast<uint16_t>(song->division));
    out += 14;
    for (const MIDIChunk *k = song->firstChunk; k; k = k->next) {
        std::memcpy(out, k->bytes, k->size);
        out += k->size;
    }
    for (TrackState &t : tracks) {
        uint64_t len = t.bytes + sizeof kEndOfTrack;
        std::memcpy(out, "MTrk", 4);
        writeBe32(out + 4, static_cast<uint32_t>(len));
        t.out = out + 8;
        out += 8 + len;
        std::memcpy(out - sizeof kEndOfTrack, kEndOfTrack, sizeof kEndOfTrack);
        t.prevTick = 0;
        t.lastStatus = 0xFF;
    }

    ListPrefetch writing(song);
    for (const MIDIEvent *e = song->first; e; e = e->next) {
        writing.step(e);
        if (e->track < 0 || e->track >= numTracks) continue;
        TrackState &t = tracks[static_cast<size_t>(e->track)];
        t.out = writeEvent(t.out, t, e);
        t.prevTick = e->mTime;
        t.lastStatus = e->status;
    }

    *image = buf;
    return static_cast<uint32_t>(total);
}
