// Literal, quadratic forms of the list operations, written straight from their
// rules: the linear library versions must give exactly the same results on any
// list.  A data byte an event does not have fails every test on it and gives
// no value.
#pragma once

#include <algorithm>
#include <vector>

#include "kwmidi.h"

namespace kw::test::reference {

inline bool hasTrack(const MIDISong &s, const MIDIEvent *e) {
    return s.tracks && e->track >= 0 && e->track < s.numTracks;
}

// Stable sort of the list by (mTime, track); returns the new order.
inline std::vector<MIDIEvent *> sortedOrder(const MIDISong &s) {
    std::vector<MIDIEvent *> v;
    for (MIDIEvent *e = s.first; e; e = e->next) v.push_back(e);
    std::stable_sort(v.begin(), v.end(), [](const MIDIEvent *a, const MIDIEvent *b) {
        return a->mTime != b->mTime ? a->mTime < b->mTime : a->track < b->track;
    });
    return v;
}

struct Indexed {
    uint32_t index;
    MIDIEvent *partner;
    int32_t port, bank, program;
    bool operator==(const Indexed &) const = default;
};

// The backward walks of the index, applied to the song's events and table.
inline void index(MIDISong &s) {
    for (int t = 0; s.tracks && t < s.numTracks; ++t)
        s.tracks[t].port = s.tracks[t].bank = s.tracks[t].program = -1;
    uint32_t j = 0;
    for (MIDIEvent *e = s.first; e; e = e->next, ++j) {
        e->index = j;
        e->partner = nullptr;
        if (!hasTrack(s, e)) {
            e->port = e->bank = e->program = -1;
            continue;
        }
        MIDITrack &T = s.tracks[e->track];
        const uint8_t ch = e->status & 0x0F, kind = e->status & 0xF0;
        if (kind == 0xC0) {
            for (MIDIEvent *b = e->prev; b; b = b->prev) {
                if (b->status == (0xB0 | ch) && b->track == e->track && b->length >= 1 &&
                    b->data[0] == 0) {
                    e->partner = b;
                    if (!b->partner) b->partner = e;
                    break;
                }
            }
            if (e->length >= 1) T.program = e->data[0];
        } else if (kind == 0x80 || (kind == 0x90 && e->length >= 2 && e->data[1] == 0)) {
            for (MIDIEvent *n = e->prev; n && e->length >= 1; n = n->prev) {
                if (n->status == (0x90 | ch) && n->track == e->track && n->length >= 2 &&
                    n->data[1] != 0 && n->data[0] == e->data[0]) {
                    if (!n->partner) {
                        n->partner = e;
                        e->partner = n;
                    }
                    break;
                }
            }
        } else if (kind == 0xB0 && e->length >= 1 && e->data[0] == 0) {
            if (e->length >= 2) T.bank = e->data[1];
        } else if (e->status == 0xFF && e->type == 0x21 && e->length != 0) {
            T.port = e->data[0];
        }
        e->port = T.port;
        e->bank = T.bank;
        e->program = T.program;
    }
}

inline bool isChaseController(uint8_t c) {
    for (uint8_t k : {1, 5, 7, 10, 11, 64, 65, 66, 67, 84, 91, 92, 93, 94})
        if (c == k) return true;
    return false;
}

// The marking walk, literally: every newly marked chased value walks back over
// the whole list.
inline int32_t rescan(MIDISong &s, uint32_t start) {
    int32_t result = 0;
    for (MIDIEvent *e = s.first; e; e = e->next) {
        e->flags &= ~MIDI_EV_PLAY;
        if (!hasTrack(s, e) || s.tracks[e->track].mute) continue;
        if (e->status == 0xFF) {
            if (e->type == 0x21) {
                e->flags |= MIDI_EV_PLAY;
                result = 1;
            }
            continue;
        }
        if (e->mTime >= start) {
            e->flags |= MIDI_EV_PLAY;
            result = 1;
            // A note ending exactly at the start no longer sounds there.
            const MIDIEvent *p = e->partner;
            const bool noteStart =
                p && (p->status & 0xF0) == 0x90 && p->length >= 2 && p->data[1] != 0;
            if (p && p->mTime <= e->mTime && (e->mTime > start || !noteStart))
                e->partner->flags |= MIDI_EV_PLAY;
            continue;
        }
        if (e->status < 0xB0) continue;
        e->flags |= MIDI_EV_PLAY;
        // Pitch bend and channel pressure keep their last value per status.
        const bool bend = (e->status & 0xF0) == 0xE0 || (e->status & 0xF0) == 0xD0;
        const bool chase =
            (e->status & 0xF0) == 0xB0 && e->length >= 1 && isChaseController(e->data[0]);
        if (!bend && !chase) continue;
        for (MIDIEvent *b = e->prev; b; b = b->prev) {
            if (b->status != e->status || b->port != e->port) continue;
            if (chase && (b->length < 1 || b->data[0] != e->data[0])) continue;
            if (!(b->flags & MIDI_EV_PLAY)) break;
            b->flags &= ~MIDI_EV_PLAY;
        }
    }
    return result;
}

// The reference-event lookup as its rules state it, over the events in list
// order: NULL before the first key, the last event from its key on, else
// the bisection that stops at the first middle whose key is not larger than
// the position while the next one's is.
template <class Key>
inline const MIDIEvent *bisection(const MIDISong &s, uint32_t x, Key key) {
    std::vector<const MIDIEvent *> v;
    for (const MIDIEvent *e = s.first; e; e = e->next) v.push_back(e);
    if (v.empty() || x < key(v.front())) return nullptr;
    if (x >= key(v.back())) return v.back();
    size_t low = 0, high = v.size();
    for (;;) {
        const size_t middle = (low + high) / 2;
        if (x < key(v[middle]))
            high = middle;
        else if (x < key(v[middle + 1]))
            return v[middle];
        else
            low = middle;
    }
}

}  // namespace kw::test::reference
