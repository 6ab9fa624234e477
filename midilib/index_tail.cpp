#include "index_tail.h"

#include <malloc.h>

#include <algorithm>

#include "lookup.h"

namespace kw::midi {
namespace {

// The tail behind the array for the song's current numEvents, stale or not,
// or NULL.  Nothing is read beyond the block's usable size, so an array of
// exactly numEvents entries built by the application is never overrun.
IndexTail *tailOf(const MIDISong *song) {
    MIDIEvent **index = song->index;
    const uint32_t count = song->numEvents;
    if (index == nullptr || count == 0) return nullptr;
    const size_t offset = tailOffset(count);
    const size_t usable = malloc_usable_size(index);
    if (usable < offset + sizeof(IndexTail)) return nullptr;
    auto *tail = reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(index) + offset);
    if (tail->magic != kTailMagic || tail->block != index || tail->count != count) return nullptr;
    if (usable < offset + tailBytes(tail->samples, tail->tempos, tail->signatures)) return nullptr;
    return tail;
}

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

template <TimeKey K>
int64_t searchSamples(const MIDISong *song, const IndexTail *tail, uint32_t position,
                      const uint32_t *samples) {
    // The last block whose first key is not larger than the position.
    const uint32_t blocks = countNotAbove(samples, tail->samples, position);
    if (blocks == 0) return -1;
    const uint32_t count = tail->count;
    const uint32_t lo = (blocks - 1) * kSampleStep;
    const uint32_t hi = std::min(lo + kSampleStep, count);
    // The block's keys and the next one's, all read before any is looked at,
    // so that the reads go out to memory together.
    MIDIEvent *const *index = song->index;
    const uint32_t end = std::min(hi + 1, count);
    uint32_t keys[kSampleStep + 1];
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

const IndexTail *usableTail(const MIDISong *song) {
    const IndexTail *tail = tailOf(song);
    if (tail == nullptr || (tail->flags & kTailStale) != 0) return nullptr;
    MIDIEvent *const *index = song->index;
    const MIDIEvent *last = song->last;
    // The array must still match the list where the lookups look first.
    if (index[0] != song->first || last == nullptr || index[tail->count - 1] != last ||
        last->index != tail->count - 1)
        return nullptr;
    return tail;
}

void markIndexStale(MIDISong *song) {
    if (song == nullptr) return;
    if (IndexTail *tail = tailOf(song)) tail->flags |= kTailStale;
}

// Number of entries of `positions` (ascending, n of them) not larger than
// `position`: counted on from the number that lie before its block, which
// leaves at most one block's worth to step over.
uint32_t countUpTo(const uint32_t *positions, uint32_t n, const uint32_t *before,
                   uint32_t position) {
    uint32_t k = before[position / kSampleStep];
    while (k < n && positions[k] <= position) ++k;
    return k;
}

uint32_t tempoAtPosition(const IndexTail *tail, uint32_t position) {
    const uint32_t k = countUpTo(tempoPositions(tail), tail->tempos, temposBefore(tail), position);
    return k == 0 ? kDefaultTempo : tempoValues(tail)[k - 1];
}

uint32_t signatureAtPosition(const IndexTail *tail, uint32_t position) {
    const uint32_t k =
        countUpTo(signaturePositions(tail), tail->signatures, signaturesBefore(tail), position);
    return k == 0 ? (4u | 2u << 8) : signatureValues(tail)[k - 1];  // 4/4 before the first
}

int64_t sampledSearch(const MIDISong *song, const IndexTail *tail, uint32_t position, TimeKey key) {
    const uint32_t *samples = tailArrays(tail);
    switch (key) {
        case TimeKey::m:
            if ((tail->flags & kTailOrderedM) == 0) return -1;
            return searchSamples<TimeKey::m>(song, tail, position, samples);
        case TimeKey::r:
            if ((tail->flags & kTailOrderedR) == 0) return -1;
            return searchSamples<TimeKey::r>(song, tail, position, samples + tail->samples);
        case TimeKey::u:
            if ((tail->flags & kTailOrderedU) == 0) return -1;
            return searchSamples<TimeKey::u>(song, tail, position, samples + 2 * tail->samples);
    }
    return -1;
}

}  // namespace kw::midi
