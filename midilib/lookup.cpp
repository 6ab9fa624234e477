#include "lookup.h"

namespace kw::midi {

namespace {

// The search over positions 0 .. count-1 with keys key(0) <= position <
// key(count-1): middle = (low + high) / 2; below key(middle) the upper end
// comes down to middle; from key(middle) on, middle is the answer when the
// position lies below key(middle + 1), else the lower end goes up to it.  On
// keys in order that is the last position whose key is not larger; on keys
// out of order (uTime once the beat count passes its field, rTime past 2^32
// ms) it is the first middle met with key(middle) <= position <
// key(middle + 1).  key(low) <= position holds throughout, and key(high) >
// position once high was lowered, so the search ends there at the latest,
// and middle + 1 stays below count.
uint32_t searchArray(MIDIEvent *const *index, uint32_t count, uint32_t position, TimeKey key) {
    uint32_t low = 0;
    uint32_t high = count;
    for (;;) {
        const uint32_t middle = low + (high - low) / 2;
        if (position < timeOf(index[middle], key)) {
            high = middle;
        } else if (position < timeOf(index[middle + 1], key)) {
            return middle;
        } else {
            low = middle;
        }
    }
}

// The same search over the list itself, as the array MIDIIndex would build
// now holds it: the events are counted, then each step walks on from the
// event at `low` to the middle.  The walks halve, so the search reads each
// event at most twice.
MIDIEvent *searchList(MIDIEvent *first, uint32_t position, TimeKey key) {
    uint32_t count = 0;
    for (const MIDIEvent *e = first; e != nullptr; e = e->next) ++count;
    MIDIEvent *atLow = first;
    uint32_t low = 0;
    uint32_t high = count;
    for (;;) {
        const uint32_t middle = low + (high - low) / 2;
        MIDIEvent *e = atLow;
        for (uint32_t i = low; i < middle; ++i) e = e->next;
        if (position < timeOf(e, key)) {
            high = middle;
        } else if (e->next == nullptr || position < timeOf(e->next, key)) {
            // (No next event only if the last key were not above the
            // position, which the caller has ruled out.)
            return e;
        } else {
            low = middle;
            atLow = e;
        }
    }
}

}  // namespace

Reference lookupReference(const MIDISong *song, uint32_t position, TimeKey key,
                          const IndexTail *tail, bool forTimes) {
    MIDIEvent *first = song->first;
    if (first == nullptr || position < timeOf(first, key)) return {nullptr, -1};
    MIDIEvent *last = song->last;
    if (last != nullptr && position >= timeOf(last, key))
        return {last, tail != nullptr ? int64_t{tail->count} - 1 : -1};

    // From here key(first) <= position < key(last).
    if (tail != nullptr) {
        // On keys in order there is one answer, which the samples find.
        const int64_t j = sampledSearch(song, tail, position, key, forTimes);
        if (j >= 0) return {song->index[j], j};
    }
    // An array older than the last change to the list may name events that
    // were freed since, or hold them in another order: it is not read, and
    // the list is searched instead, with the result a new array would give.
    if (!arrayDescribesList(song, tail)) return {searchList(first, position, key), -1};
    const uint32_t j = searchArray(song->index, song->numEvents, position, key);
    return {song->index[j], tail != nullptr ? int64_t{j} : -1};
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
