// MIDIRescan: marks the events a player sends when it starts at a tick.
//
// A chased value (pitch bend per status and port; the chase controllers per
// status, controller and port) keeps only its last value before the start: each
// newly marked one walks back over the earlier events of the same chase key,
// clearing the marks of a trailing run and stopping at the first unmarked one
// (an event of a muted track stops it too).  Here every event with a chase key
// is also linked to the previous event of its key, so a walk visits only the
// events it clears plus the one it stops at; a mark is cleared at most once per
// time it was set, which keeps the whole pass linear.
#include <vector>

#include "flat_map.h"
#include "kwmidi.h"

namespace kw::midi {
namespace {

// Controllers whose last value before the start is the only one sent.
constexpr bool isChaseController(uint8_t c) {
    switch (c) {
        case 1: case 5: case 7: case 10: case 11: case 64: case 65: case 66: case 67:
        case 84: case 91: case 92: case 93: case 94:
            return true;
        default:
            return false;
    }
}

constexpr uint32_t kNone = UINT32_MAX;

// The chase key of an event, or false when it has none.  Controllers without
// their controller byte have none.
bool chaseKey(const MIDIEvent *e, uint64_t &key) {
    uint64_t port = static_cast<uint32_t>(e->port);
    if ((e->status & 0xF0) == 0xE0) {
        key = uint64_t{e->status} << 40 | port;
        return true;
    }
    if ((e->status & 0xF0) == 0xB0 && e->length >= 1 && isChaseController(e->data[0])) {
        key = uint64_t{e->status} << 40 | uint64_t{e->data[0]} << 32 | port;
        return true;
    }
    return false;
}

struct Link {
    MIDIEvent *event;
    uint32_t prev;  // previous event of the same chase key, or kNone
};

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" int32_t MIDIRescan(MIDISong *song, uint32_t startTick) noexcept {
    if (!song) return 0;
    const int32_t numTracks = song->tracks && song->numTracks > 0 ? song->numTracks : 0;
    int32_t result = 0;
    try {
        std::vector<Link> links;
        FlatMap<uint32_t> lastOfKey(256);
        for (MIDIEvent *e = song->first; e; e = e->next) {
            e->flags &= ~MIDI_EV_PLAY;
            uint64_t key;
            const bool chased = chaseKey(e, key);
            // Per key: 1 + position in `links` of its latest event, 0 for none.
            uint32_t *head = chased ? &lastOfKey[key] : nullptr;
            // Events of a track without a table entry are treated as muted.
            const bool muted = e->track < 0 || e->track >= numTracks || song->tracks[e->track].mute;
            bool walk = false;
            if (muted) {
                // never marked
            } else if (e->status == 0xFF) {
                if (e->type == 0x21) {
                    e->flags |= MIDI_EV_PLAY;
                    result = 1;
                }
            } else if (e->mTime >= startTick) {
                e->flags |= MIDI_EV_PLAY;
                result = 1;
                // The start of a note still sounding, or the bank select before
                // a program change.
                if (e->partner && e->partner->mTime <= e->mTime) e->partner->flags |= MIDI_EV_PLAY;
            } else if (e->status >= 0xB0) {
                // Controllers, programs, pressure, pitch bend, system exclusive.
                e->flags |= MIDI_EV_PLAY;
                walk = chased;
            }
            if (!chased) continue;
            const uint32_t prev = *head - 1;  // kNone for a key's first event
            if (walk) {
                for (uint32_t i = prev; i != kNone; i = links[i].prev) {
                    MIDIEvent *b = links[i].event;
                    if (!(b->flags & MIDI_EV_PLAY)) break;
                    b->flags &= ~MIDI_EV_PLAY;
                }
            }
            links.push_back({e, prev});
            *head = static_cast<uint32_t>(links.size());  // index + 1
        }
    } catch (...) {
        // No memory for the chase tables: the marks stay incomplete.
    }
    return result;
}
