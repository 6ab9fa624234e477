// Failures a test injects into the timer start-up and thread creation.
#include <atomic>

#include "kwos/thread.h"
#include "kwos/timer.h"
#include "sim/sim_hooks.h"

namespace kw::os::sim {
namespace {

// Keeps failures set by a test until the timer and thread code asks for them. Timer codes are
// indexed by step, 1 to 3, and stay until overwritten.
std::atomic<int32_t> timerFailures[4];
std::atomic<int32_t> threadFailure{0};
std::atomic<bool> finishFirst{false};

}  // namespace

int32_t timerFailure(int32_t step) noexcept {
    if (step < 1 || step > 3) return 0;
    return timerFailures[step].load();
}

// The exchange reads and clears in one step, so only one caller gets the code even if two ask at
// once.
int32_t takeThreadFailure() noexcept { return threadFailure.exchange(0); }

bool takeFinishFirst() noexcept { return finishFirst.exchange(false); }

}  // namespace kw::os::sim

extern "C" {

void kwos_sim_timer_fail(int32_t step, int32_t code) noexcept {
    if (step >= 1 && step <= 3) kw::os::sim::timerFailures[step].store(code);
}

void kwos_sim_thread_fail_next(int32_t code) noexcept { kw::os::sim::threadFailure.store(code); }

void kwos_sim_thread_finish_first(void) noexcept { kw::os::sim::finishFirst.store(true); }

}  // extern "C"
