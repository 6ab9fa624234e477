/*
 * Forwards the allocation calls to glibc and keeps running totals measured with
 * malloc_usable_size. A new block goes through grow and a released one through shrink, while
 * realloc books the difference itself. The kw::bench functions read these totals and restart the
 * peak.
 */
#include "heap_meter.h"

#include <malloc.h>

#include <cerrno>
#include <cstddef>

// glibc's own entry points: the replacements below forward to them.
extern "C" {
void *__libc_malloc(size_t);
void __libc_free(void *);
void *__libc_realloc(void *, size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_memalign(size_t, size_t);
}

namespace {

// The benchmark is single-threaded (each case runs in a forked child).
int64_t gNow = 0;
int64_t gPeak = 0;
int64_t gAllocations = 0;

inline void grow(void *p) {
    if (!p) return;
    ++gAllocations;
    gNow += static_cast<int64_t>(malloc_usable_size(p));
    if (gNow > gPeak) gPeak = gNow;
}
inline void shrink(void *p) {
    if (p) gNow -= static_cast<int64_t>(malloc_usable_size(p));
}

} // namespace

extern "C" {

void *malloc(size_t n) {
    void *p = __libc_malloc(n);
    grow(p);
    return p;
}

void free(void *p) {
    // Measured first, because the size can only be read while the block is live.
    shrink(p);
    __libc_free(p);
}

void *calloc(size_t n, size_t size) {
    void *p = __libc_calloc(n, size);
    grow(p);
    return p;
}

void *realloc(void *p, size_t n) {
    // Read before the call, since p may be gone afterwards. A failed realloc with n above 0 leaves
    // the block and the totals as they were.
    int64_t before = p ? static_cast<int64_t>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, n);
    if (q) {
        ++gAllocations;
        gNow += static_cast<int64_t>(malloc_usable_size(q)) - before;
        if (gNow > gPeak) gPeak = gNow;
    } else if (p && n == 0) {
        gNow -= before; // realloc(p, 0) released the block
    }
    return q;
}

void *memalign(size_t align, size_t n) {
    void *p = __libc_memalign(align, n);
    grow(p);
    return p;
}

void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }

int posix_memalign(void **out, size_t align, size_t n) {
    // Calls the replacement memalign, so the block is counted once, there. On failure *out is left
    // alone.
    void *p = memalign(align, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

} // extern "C"

namespace kw::bench {

int64_t heapNow() { return gNow; }
int64_t heapPeak() { return gPeak; }
void heapResetPeak() { gPeak = gNow; }
int64_t heapAllocations() { return gAllocations; }

} // namespace kw::bench
