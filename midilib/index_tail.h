// The index tail: what MIDIIndex keeps behind the public index array.
//
// Why it exists: the lookups and conversions (MIDIPrevM, MIDIMtoR, ...) start
// from a reference event and the tempo and time signature in force there.
// Searching the array alone chases an event pointer into the heap at every
// step of the bisection, and the tempo and signature come from a walk back
// through the list, which on a song with one tempo event goes back to the
// start.  The tail turns both into reads of small arrays: the bisection runs
// over sampled keys, and the values in force are one or two looks.  kwbench's
// conversions on a million events: 2-4 M lookups/s instead of 0.5 M, and
// MIDIMtoR 2-3 M/s instead of 0.14 M/s (a tempo per beat) or 700/s (one tempo
// event).
//
// Where it lies: MIDISong.index is part of the binary interface (numEvents
// event pointers, nothing more), so the tail cannot be a field of the song.
// It lives in the same heap block, behind the array's numEvents entries and
// the NULL that ends them:
//
//   [event pointers: numEvents] [NULL] [IndexTail] [uint32_t arrays] ... [footer]
//
// The arrays, per kSampleStep (8) events: the three times of the block's
// first event (12 bytes) and the block map entry (16 bytes); and one word per
// tempo and per time signature event.  That is 3.5 bytes per event beside the
// array's 8, plus 4 per tempo or time signature event.  The footer, the block's last 8
// bytes of its usable size, holds the tail's offset, so the tail is still
// found once the list has another length.
//
// The block is released with the index array (one free, by whoever frees the
// array), so an application that frees or replaces the array itself leaks
// nothing, and an array the application builds itself simply has no tail.
//
// The tail is used only while it can be trusted:
//   - it is found behind the NULL that ends the array, where MIDIIndex put it
//     for the song's current numEvents, or through the footer; both inside the
//     block's usable size (an array built by someone else is never read past
//     its end), and it names the block it lives in;
//   - every library operation that changes the list or its times (insert,
//     remove, replace, sort, track deletion, the timing pass) marks it stale
//     first, and a stale tail is never used again;
//   - an operation that changes the list (all of them but the timing pass)
//     also marks that the array no longer describes the list: it may name
//     events that were freed, or hold them in another order, so from then on
//     no entry of it is read, and the lookups search the list itself;
//   - the array must still match the list at its ends, as the lookups already
//     require before they search it, and an event handed in by the caller must
//     be the one the array holds at that event's `index`.
// Whatever fails these checks is answered the way it always was: by searching
// the array event by event, or by walking the list (lookup.cpp).
//
// This header knows the tail's layout and the values in force; the searches
// that use it are lookup.h's, which includes this one (never the reverse).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "heap_block.h"
#include "kwmidi.h"

namespace kw::midi {

inline constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note (120 bpm)
inline constexpr uint32_t kDefaultSignature = 4u | 2u << 8;  // 4/4 (numerator | exponent << 8)

inline constexpr uint32_t kSampleStep = 8;

struct IndexTail {
    uint64_t magic;
    const void *block;    // the index array this tail lies behind
    uint64_t end;         // byte offset in the block where the tail's arrays end
    uint32_t count;       // numEvents when MIDIIndex built it
    uint32_t flags;       // kTailStale, kTailOrdered...
    uint32_t samples;     // entries of each sample array: one per block of kSampleStep events
    uint32_t tempos;      // tempo events of 3 bytes
    uint32_t signatures;  // time signature events of 4 bytes
    // Followed by uint32_t arrays:
    //  - the mTime, rTime and uTime samples (`samples` each): entry b is the
    //    time of event b * kSampleStep;
    //  - the block map (`samples` entries of kBlockWords words): what is in
    //    force where block b starts and where the tempo and time signature
    //    events inside it stand;
    //  - the tempo values (`tempos`), then the time signature values
    //    (`signatures`, numerator | exponent << 8), in list order.
};

// A block map entry.  The tempo word holds the tempo in force where the block
// starts (the default before the first tempo event) in its low 24 bits and a
// bit per tempo event of the block, by place in the block, in its top 8; the
// signature word holds the signature in force in its low 16 bits and the
// block's signature events in bits 16-23.  With the counts of events before
// the block, the value in force at any event of the block is one look in the
// value table, or none.
inline constexpr uint32_t kBlockWords = 4;
inline constexpr uint32_t kTemposBefore = 0;
inline constexpr uint32_t kTempoWord = 1;
inline constexpr uint32_t kSignaturesBefore = 2;
inline constexpr uint32_t kSignatureWord = 3;
inline constexpr uint32_t kTempoMaskShift = 24;
inline constexpr uint32_t kSignatureMaskShift = 16;
static_assert(kSampleStep == 8, "a block's events are one byte of mask");

inline constexpr uint64_t kTailMagic = 0x6C6961742D78646BULL;  // "kdx-tail"
inline constexpr uint32_t kTailStale = 1;
inline constexpr uint32_t kTailOrderedM = 2;  // keys non-decreasing in list order
inline constexpr uint32_t kTailOrderedR = 4;
inline constexpr uint32_t kTailOrderedU = 8;
// The list changed after MIDIIndex (set with kTailStale): the array's entries
// are never read again.
inline constexpr uint32_t kTailListChanged = 16;

// The block's last 8 bytes (of its usable size) hold the tail's offset in it.
inline constexpr std::size_t kFooterBytes = sizeof(uint64_t);

// Byte offset of the tail in an index block of `count` entries and the NULL.
inline std::size_t tailOffset(uint32_t count) {
    return (std::size_t{count} + 1) * sizeof(MIDIEvent *);
}
// Bytes of tail, arrays and the footer.
inline std::size_t tailBytes(uint32_t samples, uint32_t tempos, uint32_t signatures) {
    return sizeof(IndexTail) +
           (std::size_t{samples} * (3 + kBlockWords) + std::size_t{tempos} +
            std::size_t{signatures}) *
               sizeof(uint32_t) +
           kFooterBytes;
}

inline uint32_t *tailArrays(IndexTail *t) { return reinterpret_cast<uint32_t *>(t + 1); }
inline const uint32_t *tailArrays(const IndexTail *t) {
    return reinterpret_cast<const uint32_t *>(t + 1);
}
inline uint32_t *blockMap(IndexTail *t) { return tailArrays(t) + std::size_t{t->samples} * 3; }
inline const uint32_t *blockMap(const IndexTail *t) { return blockMap(const_cast<IndexTail *>(t)); }
inline const uint32_t *tempoValues(const IndexTail *t) {
    return blockMap(t) + std::size_t{t->samples} * kBlockWords;
}
inline const uint32_t *signatureValues(const IndexTail *t) { return tempoValues(t) + t->tempos; }

// The tail at byte `offset` of the index block `index` of `usable` bytes, or
// NULL when there is none there.
inline IndexTail *tailAt(MIDIEvent **index, std::size_t usable, std::size_t offset) {
    if (offset % alignof(IndexTail) != 0 || usable < kFooterBytes ||
        offset > usable - kFooterBytes || usable - kFooterBytes - offset < sizeof(IndexTail))
        return nullptr;
    auto *tail = reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(index) + offset);
    if (tail->magic != kTailMagic || tail->block != index || tailOffset(tail->count) != offset)
        return nullptr;
    // A block cut short after MIDIIndex built it no longer holds the arrays.
    if (usable < tail->end) return nullptr;
    return tail;
}

// Writes the footer: the tail's offset, in the last 8 bytes of the block.
// Nothing is written when the block's size is unknown (heap_block.h): no tail
// is found then.
inline void writeFooter(MIDIEvent **index, std::size_t offset) {
    const std::size_t usable = heapBlockBytes(index);
    if (usable < offset + sizeof(IndexTail) + kFooterBytes) return;
    const uint64_t value = offset;
    std::memcpy(reinterpret_cast<char *>(index) + usable - kFooterBytes, &value, sizeof value);
}

// The tail MIDIIndex left in the song's index block, stale or not, also when
// the list has another length now, or NULL.  Nothing is read beyond the
// block's usable size, so an array of exactly numEvents entries built by the
// application is never overrun.
inline IndexTail *tailOf(const MIDISong *song) {
    if (song->index == nullptr) return nullptr;
    const std::size_t usable = heapBlockBytes(song->index);
    // Read after the call, so that little is kept across it.
    MIDIEvent **index = song->index;
    const uint32_t count = song->numEvents;
    if (count != 0) {
        if (IndexTail *tail = tailAt(index, usable, tailOffset(count))) return tail;
    }
    // Not where the current count puts it: the footer says where it is.
    if (usable < kFooterBytes) return nullptr;
    uint64_t offset = 0;
    std::memcpy(&offset, reinterpret_cast<char *>(index) + usable - kFooterBytes, sizeof offset);
    if (offset > usable) return nullptr;
    return tailAt(index, usable, static_cast<std::size_t>(offset));
}

// The song's tail when it may be used: built for the current list and not
// stale, with the array matching the list at its ends.  NULL otherwise.
inline const IndexTail *usableTail(const MIDISong *song) {
    const IndexTail *tail = tailOf(song);
    if (tail == nullptr || (tail->flags & kTailStale) != 0 || tail->count != song->numEvents)
        return nullptr;
    MIDIEvent *const *index = song->index;
    const MIDIEvent *last = song->last;
    // The array must still match the list where the lookups look first.
    if (index[0] != song->first || last == nullptr || index[tail->count - 1] != last ||
        last->index != tail->count - 1)
        return nullptr;
    return tail;
}

// Marks the song's tail stale, if it has one; called before the times of the
// events change.
void markIndexStale(MIDISong *song);
// Marks the song's tail stale and its array as no longer describing the list;
// called before the list changes (an event linked, unlinked or moved).
void markListChanged(MIDISong *song);

// Whether the song's index array may be searched for the list as it is: it
// is there, the list has not changed since MIDIIndex built it (as far as the
// library can tell; an array the application built is taken as it is), and
// it matches the list at its ends.  `tail` is usableTail(song).
bool arrayDescribesList(const MIDISong *song, const IndexTail *tail);

// Position of `e` in the index array behind `tail`, or -1 when the array does
// not hold it there (an event of another song, an unlinked one, NULL).
inline int64_t positionOf(const MIDISong *song, const IndexTail *tail, const MIDIEvent *e) {
    if (tail == nullptr || e == nullptr || e->index >= tail->count || song->index[e->index] != e)
        return -1;
    return e->index;
}

// Bits set in a byte (the instruction is not part of the baseline target).
inline uint32_t bitsIn(uint32_t byte) {
    byte = byte - ((byte >> 1) & 0x55u);
    byte = (byte & 0x33u) + ((byte >> 2) & 0x33u);
    return (byte + (byte >> 4)) & 0x0Fu;
}

// The value in force at the event at `position`, from its block map entry:
// the word's low `shift` bits hold the value where the block starts, the
// eight bits above them the block's events that set a new one.  When one of
// those stands at or before the event, the value is the last of them in
// `values`, counted on from the number before the block.
inline uint32_t inForceAt(const IndexTail *tail, uint32_t position, uint32_t countWord,
                          uint32_t valueWord, uint32_t shift, const uint32_t *values) {
    const uint32_t *entry = blockMap(tail) + std::size_t{position / kSampleStep} * kBlockWords;
    const uint32_t word = entry[valueWord];
    const uint32_t upTo = (word >> shift) & ((2u << (position % kSampleStep)) - 1u);
    if (upTo == 0) return word & ((1u << shift) - 1u);
    return values[entry[countWord] + bitsIn(upTo) - 1];
}

// Tempo (microseconds per quarter note) in force at the event at `position`
// of the array.
inline uint32_t tempoAtPosition(const IndexTail *tail, uint32_t position) {
    return inForceAt(tail, position, kTemposBefore, kTempoWord, kTempoMaskShift, tempoValues(tail));
}

// Time signature in force at the event at `position`: numerator | exponent << 8.
inline uint32_t signatureAtPosition(const IndexTail *tail, uint32_t position) {
    return inForceAt(tail, position, kSignaturesBefore, kSignatureWord, kSignatureMaskShift,
                     signatureValues(tail));
}

}  // namespace kw::midi
