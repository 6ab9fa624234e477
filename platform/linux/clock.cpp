// The millisecond counter from CLOCK_MONOTONIC and a wait that sleeps in the
// kernel, or the virtual clock when a test installed it.
#include "kwos/clock.h"

#include <cerrno>
#include <ctime>

#include "sim/sim_hooks.h"

namespace {

uint64_t monotonicMs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

extern "C" {

uint32_t kwos_clock_now_ms(void) noexcept {
    if (kw::os::sim::clockInstalled()) return kw::os::sim::clockNow();
    return static_cast<uint32_t>(monotonicMs());
}

void kwos_clock_wait_ms(uint32_t ms) noexcept {
    if (kw::os::sim::clockInstalled()) {
        kw::os::sim::clockWait(ms, KWOS_SIM_WAIT);
        return;
    }
    if (ms == 0) return;
    // Sleep to an absolute deadline so that an interrupted sleep resumes
    // without stretching the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000u);
    deadline.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // extern "C"
