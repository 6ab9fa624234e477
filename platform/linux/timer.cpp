// The timer device on Linux: a handle over the monotonic millisecond clock.
#include "kwos/timer.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "kwos/clock.h"
#include "sim/sim_hooks.h"

struct kwos_timer {
    std::atomic<bool> attached{false};
};

namespace {

std::atomic<uint32_t> openTimers{0};

}  // namespace

extern "C" {

int32_t kwos_timer_open(kwos_timer **timer) noexcept {
    if (!timer) return EINVAL;
    *timer = nullptr;
    if (int32_t code = kw::os::sim::timerFailure(KWOS_TIMER_STEP_OPEN)) return code;
    auto *t = new (std::nothrow) kwos_timer;
    if (!t) return ENOMEM;
    openTimers.fetch_add(1);
    *timer = t;
    return 0;
}

int32_t kwos_timer_set_resolution(kwos_timer *timer, uint32_t ms) noexcept {
    if (!timer) return EBADF;
    if (int32_t code = kw::os::sim::timerFailure(KWOS_TIMER_STEP_RESOLUTION)) return code;
    return ms == 1 ? 0 : EINVAL;
}

int32_t kwos_timer_attach_counter(kwos_timer *timer) noexcept {
    if (!timer) return EBADF;
    if (int32_t code = kw::os::sim::timerFailure(KWOS_TIMER_STEP_COUNTER)) return code;
    timer->attached.store(true);
    return 0;
}

uint32_t kwos_timer_read(const kwos_timer *timer) noexcept {
    if (!timer || !timer->attached.load()) return 0;
    return kwos_clock_now_ms();
}

void kwos_timer_block(kwos_timer *, uint32_t ms) noexcept { kwos_clock_wait_ms(ms); }

int32_t kwos_timer_close(kwos_timer *timer) noexcept {
    if (!timer) return 0;
    delete timer;
    openTimers.fetch_sub(1);
    return 0;
}

uint32_t kwos_sim_timer_open_count(void) noexcept { return openTimers.load(); }

}  // extern "C"
