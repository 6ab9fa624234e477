#include "index_tail.h"

#include <algorithm>

#include "lookup.h"

namespace kw::midi {
namespace {

template <TimeKey K>
uint32_t key(const MIDIEvent *e) {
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

// The number of blocks whose first key is not larger than `position`: the
// coarse samples give the stretch of kCoarseStep samples, which are counted.
uint32_t blocksNotAbove(const uint32_t *samples, const uint32_t *coarse, uint32_t count,
                        uint32_t position) {
    const uint32_t stretches = countNotAbove(coarse, coarseCount(count), position);
    if (stretches == 0) return 0;
    const uint32_t from = (stretches - 1) * kCoarseStep;
    const uint32_t to = std::min(from + kCoarseStep, count);
    uint32_t blocks = from;
    for (uint32_t i = from; i < to; ++i) blocks += samples[i] <= position ? 1u : 0u;
    return blocks;
}

template <TimeKey K>
int64_t searchSamples(const MIDISong *song, const IndexTail *tail, uint32_t position,
                      const uint32_t *samples, const uint32_t *coarse, bool forTimes) {
    // The last block whose first key is not larger than the position.
    const uint32_t blocks = blocksNotAbove(samples, coarse, tail->samples, position);
    if (blocks == 0) return -1;
    if (forTimes) __builtin_prefetch(blockMap(tail) + std::size_t{blocks - 1} * kBlockWords);
    const uint32_t count = tail->count;
    const uint32_t lo = (blocks - 1) * kSampleStep;
    const uint32_t hi = std::min(lo + kSampleStep, count);
    // The block's keys and the next one's, all read before any is looked at,
    // so that the reads go out to memory together.
    MIDIEvent *const *index = song->index;
    const uint32_t end = std::min(hi + 1, count);
    uint32_t keys[kSampleStep + 1] = {};
    for (uint32_t i = lo; i < end; ++i) keys[i - lo] = key<K>(index[i]);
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

}  // namespace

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
           malloc_usable_size(song->index) / sizeof(MIDIEvent *) >= count &&
           index[count - 1] == last && index[0] == song->first;
}

int64_t sampledSearch(const MIDISong *song, const IndexTail *tail, uint32_t position, TimeKey key,
                      bool forTimes) {
    const uint32_t *samples = tailArrays(tail);
    const uint32_t *coarse = coarseSamples(tail);
    const uint32_t n = tail->samples, c = coarseCount(n);
    switch (key) {
        case TimeKey::m:
            if ((tail->flags & kTailOrderedM) == 0) return -1;
            return searchSamples<TimeKey::m>(song, tail, position, samples, coarse, forTimes);
        case TimeKey::r:
            if ((tail->flags & kTailOrderedR) == 0) return -1;
            return searchSamples<TimeKey::r>(song, tail, position, samples + n, coarse + c,
                                             forTimes);
        case TimeKey::u:
            if ((tail->flags & kTailOrderedU) == 0) return -1;
            return searchSamples<TimeKey::u>(song, tail, position, samples + 2 * std::size_t{n},
                                             coarse + 2 * std::size_t{c}, forTimes);
    }
    return -1;
}

}  // namespace kw::midi
