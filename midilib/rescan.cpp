// MIDIRescan: marks the events a player sends when it starts at a tick.
//
// A chased value (pitch bend and channel pressure per status and port; the
// chase controllers per status, controller and port) keeps only its last
// value before the start:
// each newly marked one walks back over the earlier events of the same chase
// key, clearing the marks of the trailing run of marked ones and stopping at
// the first unmarked one (an event of a muted track stops it too).
//
// The pass keeps, per chase key, the events of that trailing run, so a walk
// visits only the events it clears.  This holds as long as nothing marks an
// earlier event of a chase key afterwards, which only the partner of a later
// event could do; should a partner be such an event, the pass starts again
// keeping every event of every chase key, where a walk visits the events it
// clears plus the one it stops at.  Either way a mark is cleared at most once
// per time it was set: the pass is linear.
#include <array>
#include <vector>

#include "flat_map.h"
#include "kwmidi.h"
#include "list_walk.h"

namespace kw::midi {
namespace {

// Controllers whose last value before the start is the only one sent.
constexpr uint8_t kChasedControllers[] = {1, 5, 7, 10, 11, 64, 65, 66, 67, 84, 91, 92, 93, 94};

// Each controller byte's place in the list above, or -1.
constexpr std::array<int8_t, 256> kChaseIndex = [] {
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (int i = 0; i < 14; ++i) index[kChasedControllers[i]] = static_cast<int8_t>(i);
    return index;
}();

// Chased values per port: 16 channels times 14 controllers, then 16 pitch
// bends, then 16 channel pressures.
constexpr int kChasedPerPort = 16 * 14 + 16 + 16;

// Which chased value an event is (status, and controller for controllers),
// or -1.  A controller without its controller byte is none.
int chasedValue(const MIDIEvent *e) {
    const int channel = e->status & 0x0F;
    if ((e->status & 0xF0) == 0xE0) return 16 * 14 + channel;
    if ((e->status & 0xF0) == 0xD0) return 16 * 14 + 16 + channel;
    if ((e->status & 0xF0) == 0xB0 && e->length >= 1) {
        const int c = kChaseIndex[e->data[0]];
        if (c >= 0) return channel * 14 + c;
    }
    return -1;
}

// One word per chase key (chased value and port), 0 until set.  Ports of
// port meta events (-1 .. 255) get a row of a flat table each, made when the
// port is first met; any other port value an application put in goes to a
// hash table.
class ChaseSlots {
  public:
    ChaseSlots() : rowOfPort_(257, -1) {}

    uint32_t &at(int value, int32_t port) {
        if (port >= -1 && port <= 255) {
            int32_t &row = rowOfPort_[static_cast<size_t>(port + 1)];
            if (row < 0) {
                row = static_cast<int32_t>(rows_.size());
                rows_.resize(rows_.size() + kChasedPerPort, 0);
            }
            return rows_[static_cast<size_t>(row) + static_cast<size_t>(value)];
        }
        return other_[uint64_t{static_cast<uint32_t>(port)} << 8 | static_cast<uint64_t>(value)];
    }

  private:
    std::vector<int32_t> rowOfPort_;
    std::vector<uint32_t> rows_;
    FlatMap<uint32_t> other_;
};

enum class Mark { none, play, walk };

bool isNoteStart(const MIDIEvent *e) {
    return (e->status & 0xF0) == 0x90 && e->length >= 2 && e->data[1] != 0;
}

// Steps 1-5 for one event, except the walk back: what it became.
Mark markEvent(const MIDISong *song, int32_t numTracks, MIDIEvent *e, uint32_t start,
               int32_t &result, bool &chasedPartner) {
    e->flags &= ~MIDI_EV_PLAY;
    // Events of a track without a table entry are treated as muted.
    if (e->track < 0 || e->track >= numTracks || song->tracks[e->track].mute) return Mark::none;
    if (e->status == 0xFF) {
        if (e->type != 0x21) return Mark::none;
        e->flags |= MIDI_EV_PLAY;
        result = 1;
        return Mark::play;
    }
    if (e->mTime >= start) {
        e->flags |= MIDI_EV_PLAY;
        result = 1;
        // The start of a note still sounding, or the bank select before a
        // program change.  A note that ends exactly at the start no longer
        // sounds there: its start is not sent.
        if (MIDIEvent *p = e->partner;
            p && p->mTime <= e->mTime && (e->mTime > start || !isNoteStart(p))) {
            p->flags |= MIDI_EV_PLAY;
            if (chasedValue(p) >= 0) chasedPartner = true;
        }
        return Mark::play;
    }
    // Before the start: controllers, programs, channel pressure, bends, system
    // exclusive.
    if (e->status < 0xB0) return Mark::none;
    e->flags |= MIDI_EV_PLAY;
    return Mark::walk;
}

// Per chase key only the trailing run of marked events, as a chain of nodes
// from a shared pool; nodes of a cleared run are used again.  False when a
// partner with a chase key was marked: then the runs may no longer be known.
bool rescanRuns(MIDISong *song, uint32_t start, int32_t &result) {
    const int32_t numTracks = song->tracks && song->numTracks > 0 ? song->numTracks : 0;
    struct Node {
        MIDIEvent *event;
        uint32_t next;  // 1 + position of the next node, 0 at the end
    };
    ChaseSlots runOfKey;  // 1 + position of the run's latest node, 0 for none
    std::vector<Node> pool;
    uint32_t spare = 0;  // 1 + position of the first unused node, 0 for none
    bool chasedPartner = false;
    ListPrefetch ahead(song);
    for (MIDIEvent *e = song->first; e; e = e->next) {
        ahead.step(e);
        const Mark m = markEvent(song, numTracks, e, start, result, chasedPartner);
        if (chasedPartner) return false;
        const int value = chasedValue(e);
        if (value < 0) continue;
        uint32_t &run = runOfKey.at(value, e->port);
        if (m != Mark::play && run != 0) {
            // A walk clears the run's marks; an unmarked event ends the run.
            uint32_t last = run;
            for (uint32_t i = run; i != 0; i = pool[i - 1].next) {
                if (m == Mark::walk) pool[i - 1].event->flags &= ~MIDI_EV_PLAY;
                last = i;
            }
            pool[last - 1].next = spare;
            spare = run;
            run = 0;
        }
        if (m == Mark::none) continue;
        uint32_t node = spare;
        if (node != 0) {
            spare = pool[node - 1].next;
        } else {
            pool.push_back({});
            node = static_cast<uint32_t>(pool.size());
        }
        pool[node - 1] = {e, run};
        run = node;
    }
    return true;
}

// Every event of every chase key, each linked to the previous one of its key.
void rescanAll(MIDISong *song, uint32_t start, int32_t &result) {
    const int32_t numTracks = song->tracks && song->numTracks > 0 ? song->numTracks : 0;
    struct Link {
        MIDIEvent *event;
        uint32_t prev;  // position of the previous event of the key, or kNone
    };
    constexpr uint32_t kNone = UINT32_MAX;
    ChaseSlots lastOfKey;  // 1 + position in `links`, 0 for none
    std::vector<Link> links;
    bool chasedPartner = false;
    for (MIDIEvent *e = song->first; e; e = e->next) {
        const Mark m = markEvent(song, numTracks, e, start, result, chasedPartner);
        const int value = chasedValue(e);
        if (value < 0) continue;
        uint32_t &head = lastOfKey.at(value, e->port);
        const uint32_t prev = head - 1;  // kNone for a key's first event
        if (m == Mark::walk) {
            for (uint32_t i = prev; i != kNone; i = links[i].prev) {
                MIDIEvent *b = links[i].event;
                if (!(b->flags & MIDI_EV_PLAY)) break;
                b->flags &= ~MIDI_EV_PLAY;
            }
        }
        links.push_back({e, prev});
        head = static_cast<uint32_t>(links.size());
    }
}

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" int32_t MIDIRescan(MIDISong *song, uint32_t startTick) noexcept {
    if (!song) return 0;
    int32_t result = 0;
    try {
        if (!rescanRuns(song, startTick, result)) {
            // Every event's mark is set afresh, so the pass can start over.
            result = 0;
            rescanAll(song, startTick, result);
        }
    } catch (...) {
        // No memory for the chase tables: the marks stay incomplete.
    }
    return result;
}
