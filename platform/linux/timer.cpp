// The timer device on Linux: a handle over the monotonic millisecond clock.
#include <atomic>
#include <cerrno>
#include <new>

#include "kwos/clock.h"
#include "timer_backend.h"

// The same object is handed out as the opaque handle: open() allocates it and close() deletes it,
// so a handle must not be used after close().
struct kwos_timer {
    std::atomic<bool> attached{false};
};

namespace kw::os {
namespace {

class LinuxTimers final : public TimerBackend {
  public:
    int32_t open(kwos_timer **timer) override {
        auto *t = new (std::nothrow) kwos_timer;
        if (!t) return ENOMEM;
        *timer = t;
        return 0;
    }

    // One millisecond is the only period accepted; 0 and all larger values give EINVAL.
    int32_t setResolution(kwos_timer *, uint32_t ms) override { return ms == 1 ? 0 : EINVAL; }

    int32_t attachCounter(kwos_timer *timer) override {
        timer->attached.store(true);
        return 0;
    }

    uint32_t read(const kwos_timer *timer) override {
        // The value is the clock's own reading, not the time since attachCounter(), which stores
        // no start. Before attaching it is 0.
        return timer->attached.load() ? kwos_clock_now_ms() : 0;
    }

    void block(kwos_timer *, uint32_t ms) override { kwos_clock_wait_ms(ms); }

    int32_t close(kwos_timer *timer) override {
        delete timer;
        return 0;
    }
};

}  // namespace

TimerBackend &linuxTimers() {
    static auto *timers = new LinuxTimers;
    return *timers;
}

}  // namespace kw::os
