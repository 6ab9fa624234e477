// MIDISort: stable sort of the event list by (mTime, track).  The list is cut
// into its maximal runs that are already in key order (after reading, one run
// per track) and the runs are merged through a heap of their heads, relinking
// the events as they come out.  Ties between runs go to the earlier run, so the
// result is exactly the stable sort of the list, at a cost of N log(runs).
#include <cstddef>
#include <vector>

#include "kwmidi.h"
#include "list_walk.h"

namespace kw::midi {
namespace {

// mTime above, track (shifted to unsigned order) below: one compare per key.
uint64_t sortKey(const MIDIEvent *e) {
    return uint64_t{e->mTime} << 16 | static_cast<uint16_t>(e->track + 32768);
}

struct RunHead {
    uint64_t key;
    size_t run;  // position of the run in the list: breaks ties
    MIDIEvent *event;
};

bool before(const RunHead &a, const RunHead &b) {
    return a.key != b.key ? a.key < b.key : a.run < b.run;
}

// Restores the heap (smallest on top) after heads[i] has grown.
void siftDown(std::vector<RunHead> &heads, size_t i) {
    const size_t n = heads.size();
    RunHead moving = heads[i];
    for (;;) {
        size_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && before(heads[child + 1], heads[child])) ++child;
        if (!before(heads[child], moving)) break;
        heads[i] = heads[child];
        i = child;
    }
    heads[i] = moving;
}

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" void MIDISort(MIDISong *song) noexcept {
    if (!song || song->numEvents < 2 || !song->first) return;
    std::vector<RunHead> heads;
    try {
        MIDIEvent *e = song->first;
        uint64_t key = sortKey(e);
        heads.push_back({key, 0, e});
        for (MIDIEvent *n = e->next; n; n = n->next) {
            uint64_t k = sortKey(n);
            if (k < key) heads.push_back({k, heads.size(), n});
            key = k;
        }
    } catch (...) {
        return;  // no memory for the run table: the list is left as it was
    }
    if (heads.size() == 1) return;  // already in order

    // Each run ends in NULL while merging.
    for (size_t i = 1; i < heads.size(); ++i) heads[i].event->prev->next = nullptr;
    for (size_t i = heads.size() / 2; i-- > 0;) siftDown(heads, i);

    MIDIEvent *tail = nullptr;
    while (!heads.empty()) {
        MIDIEvent *out = heads.front().event;
        out->prev = tail;
        if (tail)
            tail->next = out;
        else
            song->first = out;
        tail = out;
        if (MIDIEvent *n = out->next) {
            heads.front().event = n;
            heads.front().key = sortKey(n);
            // The run's next event is needed when this one comes out, which
            // with many runs is many steps away: start fetching it now.
            prefetchEvent(n->next);
        } else {
            heads.front() = heads.back();
            heads.pop_back();
            if (heads.empty()) break;
        }
        siftDown(heads, 0);
    }
    tail->next = nullptr;
    song->last = tail;
}
