// Preloaded into kwhost (LD_PRELOAD) to make memory run out where a test
// wants it:
//   KW_SHIM_UNPARSE_FAILS=1   MIDIUnparse builds no image, as when memory
//                             runs out or the image would pass 4 GiB;
//   KW_SHIM_NEW_LIMIT=N       operator new throws std::bad_alloc for any
//                             request of more than N bytes.
#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "kwmidi.h"

namespace {

size_t newLimit() {
    static const size_t limit = [] {
        const char *v = std::getenv("KW_SHIM_NEW_LIMIT");
        return v && *v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : SIZE_MAX;
    }();
    return limit;
}

}  // namespace

extern "C" uint32_t MIDIUnparse(const MIDISong *song, uint8_t **image) noexcept {
    const char *fails = std::getenv("KW_SHIM_UNPARSE_FAILS");
    if (!fails || *fails != '1') {
        using Unparse = uint32_t (*)(const MIDISong *, uint8_t **);
        auto real = reinterpret_cast<Unparse>(dlsym(RTLD_NEXT, "MIDIUnparse"));
        return real ? real(song, image) : 0;
    }
    if (image) *image = nullptr;
    return 0;
}

void *operator new(size_t size) {
    if (size > newLimit()) throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

void *operator new[](size_t size) { return operator new(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
