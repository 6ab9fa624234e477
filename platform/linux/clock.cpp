// The millisecond counter from CLOCK_MONOTONIC, a wait that sleeps in the
// kernel to an absolute deadline, and a plain sleep.
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "clock_backend.h"

namespace kw::os {
namespace {

uint64_t monotonicMs() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

class LinuxClock final : public ClockBackend {
  public:
    uint32_t now() override { return static_cast<uint32_t>(monotonicMs()); }

    void wait(uint32_t ms) override {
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

    void sleep(uint32_t ms) override {
        timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
        while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
        }
    }
};

}  // namespace

ClockBackend &linuxClock() {
    // Never destroyed: a thread may read the clock while the process exits.
    static auto *clock = new LinuxClock;
    return *clock;
}

}  // namespace kw::os
