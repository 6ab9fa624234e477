// The virtual clock: waits advance virtual time at once, unless a test holds
// them to act while a thread is inside one.
#include "sim_clock.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "clock_backend.h"
#include "kwos_sim.h"

namespace kw::os::sim {
namespace {

// Keeps a millisecond counter that moves only when a thread waits or sleeps or a test advances it.
// A wait is logged first, may then be held, and at last adds its length to the counter. To act
// during a wait, a test sets a hold, polls the held count until a thread has arrived, does its
// work and releases. The hold and the log share one lock; the counter is atomic, so it can be read
// and advanced without it.
constexpr uint32_t noHold = 0xFFFFFFFFu;

struct VirtualClock {
    std::atomic<bool> installed{false};
    std::atomic<uint32_t> now{0};
    std::mutex lock;
    std::condition_variable released;
    bool holding = false;
    uint32_t holdFrom = noHold;
    uint32_t held = 0;
    std::vector<kwos_sim_wait> log;
};

VirtualClock &theClock() {
    static VirtualClock clock;
    return clock;
}

void clockWait(uint32_t ms, uint32_t kind) noexcept {
    VirtualClock &c = theClock();
    {
        std::unique_lock<std::mutex> guard(c.lock);
        uint32_t start = c.now.load();
        c.log.push_back({start, ms, kind});
        // The hold looks at where a wait starts, not where it ends. With a hold from 150, a wait
        // of 60 begun at 100 runs through to 160, and the next one stops there.
        if (c.holding && start >= c.holdFrom) {
            ++c.held;
            // Gives up the lock while blocked, so the test can still read the held count and
            // release.
            c.released.wait(guard, [&] { return !c.holding; });
            --c.held;
        }
        // Waits of several threads add up instead of overlapping: two of 10 ms move the time by
        // 20.
        c.now.fetch_add(ms);
    }
    // A sleeper gives the processor away for a moment so that polling loops
    // on the virtual clock do not spin.
    if (kind == KWOS_SIM_SLEEP && ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class SimClock final : public ClockBackend {
  public:
    uint32_t now() override { return theClock().now.load(std::memory_order_acquire); }
    void wait(uint32_t ms) override { clockWait(ms, KWOS_SIM_WAIT); }
    void sleep(uint32_t ms) override { clockWait(ms, KWOS_SIM_SLEEP); }
};

// Never destroyed: a thread may read the clock while the process exits.
SimClock &simClock() {
    static auto *clock = new SimClock;
    return *clock;
}

}  // namespace

bool clockInstalled() noexcept { return theClock().installed.load(std::memory_order_acquire); }

void clockNote(uint32_t value, uint32_t kind) noexcept {
    VirtualClock &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.log.push_back({c.now.load(), value, kind});
}

}  // namespace kw::os::sim

using kw::os::sim::theClock;

extern "C" {

void kwos_sim_clock_install(uint32_t start_ms) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.now.store(start_ms);
    c.log.clear();
    c.holding = false;
    c.holdFrom = kw::os::sim::noHold;
    c.released.notify_all();
    c.installed.store(true, std::memory_order_release);
    kwos_backend_clock(&kw::os::sim::simClock());
}

void kwos_sim_clock_uninstall(void) noexcept {
    // Detached before the held waits are let go. The time and the log stay readable afterwards.
    kwos_backend_clock(nullptr);
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.holding = false;
    c.released.notify_all();
    c.installed.store(false, std::memory_order_release);
}

void kwos_sim_clock_advance(uint32_t ms) noexcept { theClock().now.fetch_add(ms); }

// Waits already held stay held, even if the new time is later than their start. A time of 0
// catches every wait begun from here on.
void kwos_sim_clock_hold_from(uint32_t at_ms) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.holding = true;
    c.holdFrom = at_ms;
}

void kwos_sim_clock_release(void) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.holding = false;
    c.holdFrom = kw::os::sim::noHold;
    c.released.notify_all();
}

// Can still be above 0 just after a release, until the freed threads have taken the lock again.
uint32_t kwos_sim_clock_held(void) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    return c.held;
}

size_t kwos_sim_clock_log(kwos_sim_wait *out, size_t max) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    for (size_t i = 0; out && i < max && i < c.log.size(); ++i) out[i] = c.log[i];
    return c.log.size();
}

void kwos_sim_clock_clear_log(void) noexcept {
    auto &c = theClock();
    std::lock_guard<std::mutex> guard(c.lock);
    c.log.clear();
}

}  // extern "C"
