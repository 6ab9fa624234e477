// What MIDIIndex leaves behind the index array, in the same heap block: every
// kSampleStep-th event's three times, and where the tempo and time signature
// events stand with their values.  With it a lookup searches a small array of
// keys instead of chasing an event pointer at every step, and the tempo and
// time signature in force at an event are a binary search over those events
// rather than a walk back through the list.
//
// The block is released with the index array (one free, by whoever frees the
// array), so an application that frees or replaces the array itself leaks
// nothing.  The tail is used only while it can be trusted:
//   - it is found behind the NULL that ends the array, where MIDIIndex put it
//     for the song's current numEvents, inside the block's usable size (an
//     array built by someone else is never read past its end), and it names
//     the block it lives in;
//   - every library operation that changes the list or its times (insert,
//     remove, replace, sort, track deletion, the timing pass) marks it stale
//     first, and a stale tail is never used again;
//   - the array must still match the list at its ends, as the lookups already
//     require before they search it, and an event handed in by the caller must
//     be the one the array holds at that event's `index`.
// Whatever fails these checks is answered the way it always was: by searching
// the array event by event, or by walking the list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kwmidi.h"

namespace kw::midi {

enum class TimeKey;

inline constexpr uint32_t kSampleStep = 8;

struct IndexTail {
    uint64_t magic;
    const void *block;    // the index array this tail lies behind
    uint32_t count;       // numEvents when MIDIIndex built it
    uint32_t flags;       // kTailStale, kTailOrdered...
    uint32_t samples;     // entries of each sample array
    uint32_t tempos;      // tempo events of 3 bytes
    uint32_t signatures;  // time signature events of 4 bytes
    uint32_t reserved;
    // Followed by uint32_t arrays: mTime, rTime and uTime samples (`samples`
    // each: entry b is the time of event b * kSampleStep), the number of
    // tempo events and of time signature events before event b * kSampleStep
    // (`samples` each), the positions and values of the tempo events, the
    // positions and values of the time signature events (numerator |
    // exponent << 8).
};

inline constexpr uint64_t kTailMagic = 0x6C6961742D78646BULL;  // "kdx-tail"
inline constexpr uint32_t kTailStale = 1;
inline constexpr uint32_t kTailOrderedM = 2;  // keys non-decreasing in list order
inline constexpr uint32_t kTailOrderedR = 4;
inline constexpr uint32_t kTailOrderedU = 8;

// Byte offset of the tail in an index block of `count` entries and the NULL.
inline std::size_t tailOffset(uint32_t count) {
    return (std::size_t{count} + 1) * sizeof(MIDIEvent *);
}
// Bytes of tail and arrays.
inline std::size_t tailBytes(uint32_t samples, uint32_t tempos, uint32_t signatures) {
    return sizeof(IndexTail) +
           (std::size_t{samples} * 5 + std::size_t{tempos} * 2 + std::size_t{signatures} * 2) *
               sizeof(uint32_t);
}

inline uint32_t *tailArrays(IndexTail *t) { return reinterpret_cast<uint32_t *>(t + 1); }
inline const uint32_t *tailArrays(const IndexTail *t) {
    return reinterpret_cast<const uint32_t *>(t + 1);
}
inline const uint32_t *temposBefore(const IndexTail *t) {
    return tailArrays(t) + std::size_t{t->samples} * 3;
}
inline const uint32_t *signaturesBefore(const IndexTail *t) {
    return tailArrays(t) + std::size_t{t->samples} * 4;
}
inline const uint32_t *tempoPositions(const IndexTail *t) {
    return tailArrays(t) + std::size_t{t->samples} * 5;
}
inline const uint32_t *tempoValues(const IndexTail *t) { return tempoPositions(t) + t->tempos; }
inline const uint32_t *signaturePositions(const IndexTail *t) { return tempoValues(t) + t->tempos; }
inline const uint32_t *signatureValues(const IndexTail *t) {
    return signaturePositions(t) + t->signatures;
}

// The song's tail when it may be used: built for the current list and not
// stale, with the array matching the list at its ends.  NULL otherwise.
const IndexTail *usableTail(const MIDISong *song);

// Marks the song's tail stale, if it has one; called before the list or its
// times change.
void markIndexStale(MIDISong *song);

// Position of `e` in the index array behind `tail`, or -1 when the array does
// not hold it there (an event of another song, an unlinked one, NULL).
inline int64_t positionOf(const MIDISong *song, const IndexTail *tail, const MIDIEvent *e) {
    if (tail == nullptr || e == nullptr || e->index >= tail->count || song->index[e->index] != e)
        return -1;
    return e->index;
}

// Tempo (microseconds per quarter note) and time signature in force at the
// event at `position` of the array.
uint32_t tempoAtPosition(const IndexTail *tail, uint32_t position);
// numerator | exponent << 8
uint32_t signatureAtPosition(const IndexTail *tail, uint32_t position);

// The sample search: the last event in index order whose key is not larger
// than `position`, checked on the events' own keys, or -1 when the samples do
// not apply (keys out of order when built, or changed since).  Needs
// key(first) <= position < key(last).
int64_t sampledSearch(const MIDISong *song, const IndexTail *tail, uint32_t position, TimeKey key);

}  // namespace kw::midi
