// Walking a song's list with the events ahead already on their way into the
// cache.  A sorted list of many tracks jumps across memory at every step, so
// each step would wait for memory; when the song's index array still matches
// the list, it names the events ahead and they are prefetched.  kwbench,
// median of 11 runs taken in turn on a loaded machine, ms with -> without:
// tracks-2000 MIDIRescan 22 -> 115, MIDIUnparse 35 -> 271, MIDIDrop 16 -> 105;
// song-1M (16 tracks) MIDIRescan 7.5 -> 9.6, MIDIUnparse 22.8 -> 25.6.
//
// The array is only trusted as far as it matches the list, and it is read
// only up to its first NULL entry (MIDIIndex leaves one behind the last event:
// its block has numEvents + 1 entries, so the reads stop there even when
// events were added to the list since), and never past numEvents + 1 entries
// or the end of its heap block: an array the application built may have
// exactly numEvents entries and no NULL, or fewer once events were added.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "heap_block.h"
#include "kwmidi.h"

namespace kw::midi {

// Starts fetching the cache lines of an event's fixed fields and its first
// data bytes.  A prefetch never faults, whatever the address.
//
// kwbench, medians of 6 and 11 runs taken in turn on a loaded machine,
// tracks-2000 (a sorted list of 2,000 tracks: every step jumps), ms:
//   - the data line (p + 72), read by the writer and the rescan: without it
//     MIDIRescan 21 -> 38, MIDIUnparse 37 -> 85, MIDIDrop 16 -> 26;
//   - one line (p) in place of the three: MIDIRescan 22 -> 47, MIDIUnparse
//     35 -> 108, MIDIDrop 16 -> 56, MIDISort 58 -> 67;
//   - the allocator's header in front of the event (p - 8), once fetched
//     here too, paid nothing (MIDIDrop 16.4 with it, 17.0 without, the
//     other stages no slower): it went.
inline void prefetchEvent(const void *e) {
    // The address itself must not be formed from NULL (the end of a run).
    if (!e) return;
    const char *p = static_cast<const char *>(e);
    __builtin_prefetch(p);
    __builtin_prefetch(p + 30);
    __builtin_prefetch(p + 72);
}

class ListPrefetch {
  public:
    explicit ListPrefetch(const MIDISong *song) : index_(song->index) {
        if (!index_) return;
        // The array is a heap block: the library releases it with free().
        const size_t entries = heapBlockBytes(index_) / sizeof(MIDIEvent *);
        limit_ = static_cast<uint32_t>(std::min<size_t>(entries, size_t{song->numEvents} + 1));
    }

    // Call once per event, in list order, before using it.
    void step(const MIDIEvent *e) {
        if (!index_) return;
        while (!end_ && ahead_ <= j_ + kAhead) {
            const MIDIEvent *a = ahead_ < limit_ ? index_[ahead_] : nullptr;
            if (!a) {
                end_ = true;
                break;
            }
            prefetchEvent(a);
            ++ahead_;
        }
        // Entries before `ahead_` are known to lie before the NULL and inside
        // the block.
        if (j_ < ahead_ && index_[j_] == e)
            ++j_;
        else
            index_ = nullptr;  // stale: walk on without help
    }

  private:
    static constexpr uint32_t kAhead = 24;
    MIDIEvent *const *index_;
    uint32_t limit_ = 0;  // entries that may be read
    uint32_t j_ = 0;      // entry that should name the current event
    uint32_t ahead_ = 0;  // next entry to read ahead
    bool end_ = false;    // the NULL behind the last entry was reached
};

}  // namespace kw::midi
