// The C face of the thread service: every call goes to the backend in force.
#include "kwos/thread.h"

#include <cerrno>

#include "backend_slot.h"
#include "thread_backend.h"

namespace {

kw::os::BackendSlot<kw::os::ThreadBackend> slot(kw::os::linuxThreads);

}  // namespace

extern "C" {

kw::os::ThreadBackend *kwos_backend_thread(kw::os::ThreadBackend *backend) noexcept {
    return slot.install(backend);
}

int32_t kwos_thread_create(kwos_thread_fn fn, void *arg, uint32_t stack_size,
                           uint32_t *id) noexcept {
    if (!fn || !id) return EINVAL;
    return slot.get().create(fn, arg, stack_size, id);
}

int32_t kwos_thread_join(uint32_t id) noexcept { return slot.get().join(id); }

uint32_t kwos_thread_self(void) noexcept { return slot.get().self(); }

int32_t kwos_thread_set_priority(int32_t priority_class) noexcept {
    return slot.get().setPriority(priority_class);
}

}  // extern "C"
