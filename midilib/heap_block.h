// The size of a heap block: the one question the library asks the C library
// beyond the standard, and the one place that asks it.
//
// The index tail (index_tail.h) and the walks that read ahead in the index
// array (list_walk.h) use it so that they never read past the end of an array
// that the application may have built itself, with fewer entries than the
// song's event count.  Where the size cannot be had, the answer is 0: then no
// tail is ever found, the array is never searched nor read ahead in, and the
// lookups search the list itself.  Slower, with the same answers
// (tests/midilib builds the library that way once and checks it).
#pragma once

#include <cstddef>
#include <cstdlib>  // on glibc this defines __GLIBC__

#if defined(__GLIBC__) && !defined(KWMIDI_NO_BLOCK_SIZE)
#include <malloc.h>
#endif

namespace kw::midi {

// Bytes of the block at `block` (from malloc, calloc or realloc) that may be
// read and written, at least the size asked for; 0 for NULL or when unknown.
inline std::size_t heapBlockBytes(const void *block) {
#if defined(__GLIBC__) && !defined(KWMIDI_NO_BLOCK_SIZE)
    return malloc_usable_size(const_cast<void *>(block));
#else
    (void)block;
    return 0;
#endif
}

}  // namespace kw::midi
