// The C face of the timer device: every call goes to the backend in force.
#include "kwos/timer.h"

#include <cerrno>

#include "backend_slot.h"
#include "timer_backend.h"

namespace {

kw::os::BackendSlot<kw::os::TimerBackend> slot(kw::os::linuxTimers);

}  // namespace

extern "C" {

kw::os::TimerBackend *kwos_backend_timer(kw::os::TimerBackend *backend) noexcept {
    return slot.install(backend);
}

int32_t kwos_timer_open(kwos_timer **timer) noexcept {
    if (!timer) return EINVAL;
    *timer = nullptr;
    return slot.get().open(timer);
}

int32_t kwos_timer_set_resolution(kwos_timer *timer, uint32_t ms) noexcept {
    if (!timer) return EBADF;
    return slot.get().setResolution(timer, ms);
}

int32_t kwos_timer_attach_counter(kwos_timer *timer) noexcept {
    if (!timer) return EBADF;
    return slot.get().attachCounter(timer);
}

uint32_t kwos_timer_read(const kwos_timer *timer) noexcept {
    return timer ? slot.get().read(timer) : 0;
}

void kwos_timer_block(kwos_timer *timer, uint32_t ms) noexcept {
    // The wait is the clock's, with or without a handle.
    slot.get().block(timer, ms);
}

int32_t kwos_timer_close(kwos_timer *timer) noexcept { return timer ? slot.get().close(timer) : 0; }

}  // extern "C"
