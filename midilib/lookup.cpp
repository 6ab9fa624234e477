// The reference-event lookup, from the fastest way that may be trusted to the
// slowest: the index tail's samples, the index array, the list itself; and the
// tempo and time signature in force, walking back from an event.
#include "lookup.h"

#include <algorithm>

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

template <TimeKey K>
uint32_t keyOf(const MIDIEvent *e) {
    if constexpr (K == TimeKey::m) return e->mTime;
    if constexpr (K == TimeKey::r) return e->rTime;
    return e->uTime;
}

// Number of entries of the ascending array `a` (n of them) that are not
// larger than `x`, without a branch that depends on the data.
uint32_t countNotAbove(const uint32_t *a, uint32_t n, uint32_t x) {
    if (n == 0) return 0;
    const uint32_t *base = a;
    while (n > 1) {
        const uint32_t half = n / 2;
        base = base[half] <= x ? base + half : base;
        n -= half;
    }
    return static_cast<uint32_t>(base - a) + (*base <= x ? 1u : 0u);
}

template <TimeKey K>
int64_t searchSamples(const MIDISong *song, const IndexTail *tail, uint32_t position,
                      const uint32_t *samples, bool forTimes) {
    // The last block whose first key is not larger than the position.
    const uint32_t blocks = countNotAbove(samples, tail->samples, position);
    if (blocks == 0) return -1;
    // The block map entry is wanted next (tempo or signature in force); it is
    // fetched while the events are read.  kwbench, median of 5-6 runs taken
    // in turn on a loaded machine, song-1M, M/s with -> without: MIDIMtoR
    // 1.94 -> 1.75, MIDIRtoM 2.02 -> 1.73, MIDIMtoU 1.88 -> 1.66, MIDIUtoM
    // 1.33 -> 1.17, MIDIUSub 1.30 -> 1.11; on song-1M-1tempo no difference.
    if (forTimes) __builtin_prefetch(blockMap(tail) + std::size_t{blocks - 1} * kBlockWords);
    const uint32_t count = tail->count;
    const uint32_t lo = (blocks - 1) * kSampleStep;
    const uint32_t hi = std::min(lo + kSampleStep, count);
    // The block's keys and the next one's, all read before any is looked at,
    // so that the reads go out to memory together.
    MIDIEvent *const *index = song->index;
    const uint32_t end = std::min(hi + 1, count);
    uint32_t keys[kSampleStep + 1] = {};
    for (uint32_t i = lo; i < end; ++i) keys[i - lo] = keyOf<K>(index[i]);
    // On ordered keys the events of the block whose key is not larger form a
    // prefix.
    uint32_t within = 0;
    for (uint32_t i = 0; i < hi - lo; ++i) within += keys[i] <= position ? 1u : 0u;
    if (within == 0) return -1;
    // The answer is checked on the events themselves: its key is not larger
    // and the next one's is.  On ordered keys that is the one event the
    // search over the array finds.
    if (keys[within - 1] > position) return -1;
    if (lo + within < end && keys[within] <= position) return -1;
    return lo + within - 1;
}

// The sample search over the index tail (index_tail.h): the last event in
// index order whose key is not larger than `position`, checked on the events'
// own keys, or -1 when the samples do not apply (keys out of order when built,
// or changed since).  Needs key(first) <= position < key(last).  With
// `forTimes`, the block map entry of the block found is fetched while the
// events are read.
int64_t sampledSearch(const MIDISong *song, const IndexTail *tail, uint32_t position, TimeKey key,
                      bool forTimes) {
    const uint32_t *samples = tailArrays(tail);
    const uint32_t n = tail->samples;
    switch (key) {
        case TimeKey::m:
            if ((tail->flags & kTailOrderedM) == 0) return -1;
            return searchSamples<TimeKey::m>(song, tail, position, samples, forTimes);
        case TimeKey::r:
            if ((tail->flags & kTailOrderedR) == 0) return -1;
            return searchSamples<TimeKey::r>(song, tail, position, samples + n, forTimes);
        case TimeKey::u:
            if ((tail->flags & kTailOrderedU) == 0) return -1;
            return searchSamples<TimeKey::u>(song, tail, position, samples + 2 * std::size_t{n},
                                             forTimes);
    }
    return -1;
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
