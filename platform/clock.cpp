// The C face of the clock: every call goes to the backend in force.
#include "kwos/clock.h"

#include "backend_slot.h"
#include "clock_backend.h"
#include "kwos/thread.h"

namespace {

kw::os::BackendSlot<kw::os::ClockBackend> slot(kw::os::linuxClock);

}  // namespace

extern "C" {

kw::os::ClockBackend *kwos_backend_clock(kw::os::ClockBackend *backend) noexcept {
    return slot.install(backend);
}

uint32_t kwos_clock_now_ms(void) noexcept { return slot.get().now(); }

void kwos_clock_wait_ms(uint32_t ms) noexcept { slot.get().wait(ms); }

void kwos_sleep_ms(uint32_t ms) noexcept { slot.get().sleep(ms); }

}  // extern "C"
