// Marking the index tail stale, and whether the index array may be searched.
#include "index_tail.h"

namespace kw::midi {

void markIndexStale(MIDISong *song) {
    if (song == nullptr) return;
    if (IndexTail *tail = tailOf(song)) tail->flags |= kTailStale;
}

void markListChanged(MIDISong *song) {
    if (song == nullptr) return;
    if (IndexTail *tail = tailOf(song)) tail->flags |= kTailStale | kTailListChanged;
}

bool arrayDescribesList(const MIDISong *song, const IndexTail *tail) {
    MIDIEvent *const *index = song->index;
    const uint32_t count = song->numEvents;
    if (index == nullptr || count == 0) return false;
    if (tail == nullptr) {
        // Stale (for its times only, or for the list), or none.
        if (const IndexTail *built = tailOf(song)) {
            if ((built->flags & kTailListChanged) != 0 || built->count != count) return false;
        }
    }
    // An array that is visibly older than the list (an insertion leaves it
    // one entry short, its last one the NULL behind it) is not searched, nor
    // read past its block.
    const MIDIEvent *last = song->last;
    return last != nullptr && last->index == count - 1 &&
           heapBlockBytes(song->index) / sizeof(MIDIEvent *) >= count && index[count - 1] == last &&
           index[0] == song->first;
}

}  // namespace kw::midi
