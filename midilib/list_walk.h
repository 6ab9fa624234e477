// Walking a song's list with the events ahead already on their way into the
// cache.  A sorted list of many tracks jumps across memory at every step, so
// each step would wait for memory; when the song's index array still matches
// the list, it names the events ahead and they are prefetched.  The array is
// only trusted as far as it matches the list, and only read within its block.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <cstdint>

#include "kwmidi.h"

namespace kw::midi {

// Starts fetching the cache lines of an event's fixed fields, its first data
// bytes and the allocator's word in front of it (read when it is released).
// A prefetch never faults, whatever the address.
inline void prefetchEvent(const void *e) {
    const char *p = static_cast<const char *>(e);
    __builtin_prefetch(p - 8);
    __builtin_prefetch(p + 30);
    __builtin_prefetch(p + 72);
}

class ListPrefetch {
public:
    explicit ListPrefetch(const MIDISong *song) : index_(song->index) {
        if (index_) {
            // The array came from malloc (MIDIIndex); its block bounds every read.
            size_t room = malloc_usable_size(song->index) / sizeof(MIDIEvent *);
            limit_ = static_cast<uint32_t>(std::min<size_t>(song->numEvents, room));
        }
    }

    // Call once per event, in list order, before using it.
    void step(const MIDIEvent *e) {
        if (!index_) return;
        if (j_ < limit_ && index_[j_] == e) {
            if (j_ + kAhead < limit_) prefetchEvent(index_[j_ + kAhead]);
            ++j_;
        } else {
            index_ = nullptr;  // stale: walk without help
        }
    }

private:
    static constexpr uint32_t kAhead = 24;
    MIDIEvent *const *index_;
    uint32_t limit_ = 0;
    uint32_t j_ = 0;
};

}  // namespace kw::midi
