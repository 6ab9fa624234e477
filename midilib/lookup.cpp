#include "lookup.h"

namespace kw::midi {

Reference lookupReference(const MIDISong *song, uint32_t position, TimeKey key,
                          const IndexTail *tail, bool forTimes) {
    MIDIEvent *first = song->first;
    if (first == nullptr || position < timeOf(first, key)) return {nullptr, -1};
    MIDIEvent *last = song->last;
    if (last != nullptr && position >= timeOf(last, key))
        return {last, tail != nullptr ? int64_t{tail->count} - 1 : -1};

    MIDIEvent *const *index = song->index;
    const uint32_t count = song->numEvents;
    if (tail != nullptr) {
        const int64_t j = sampledSearch(song, tail, position, key, forTimes);
        if (j >= 0) return {index[j], j};
    }
    // An index that was not rebuilt after an insertion is shorter than the
    // list: its last entry would lie past the array.  It is recognised by the
    // last event's own position (a newly linked event has not been given one),
    // and the list is walked from the head instead of searching it.
    const bool indexFits = index != nullptr && count != 0 && last != nullptr &&
                           last->index == count - 1 && index[count - 1] == last &&
                           index[0] == first;
    if (!indexFits) {
        MIDIEvent *e = first;
        while (e->next != nullptr && position >= timeOf(e->next, key)) e = e->next;
        return {e, -1};
    }

    // key(index[low]) <= position, and high is `count` or key(index[high]) > position.
    // The range shrinks on every step whether or not the keys are in order (uTime
    // keys fall out of order once a part overflows its field, rTime keys past 2^32
    // ms), so the search ends, and it never reads past the last entry.  On ordered
    // keys `low` ends on the last of several equal keys.
    uint32_t low = 0;
    uint32_t high = count;
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (position < timeOf(index[middle], key)) {
            high = middle;
        } else {
            low = middle;
        }
    }
    return {index[low], tail != nullptr ? int64_t{low} : -1};
}

uint32_t tempoAt(const MIDIEvent *e) {
    for (; e != nullptr; e = e->prev) {
        if (e->status == 0xFF && e->type == 0x51 && e->length == 3) {
            return (uint32_t{e->data[0]} << 16) | (uint32_t{e->data[1]} << 8) | e->data[2];
        }
    }
    return kDefaultTempo;
}

TimeSignature timeSignatureAt(const MIDIEvent *e) {
    for (; e != nullptr; e = e->prev) {
        if (e->status == 0xFF && e->type == 0x58 && e->length == 4) {
            return signatureFrom(e->data[0], e->data[1] % 32u);
        }
    }
    return {4, 2, 4};
}

}  // namespace kw::midi
