// The clock behind kwos/clock.h and kwos_sleep_ms: the monotonic clock of
// Linux, or another backend installed in its place.
#pragma once

#include <cstdint>

namespace kw::os {

class ClockBackend {
  public:
    virtual ~ClockBackend() = default;
    // As kwos_clock_now_ms, kwos_clock_wait_ms and kwos_sleep_ms.
    virtual uint32_t now() = 0;
    virtual void wait(uint32_t ms) = 0;
    virtual void sleep(uint32_t ms) = 0;
};

// The Linux backend, kept for the process.
ClockBackend &linuxClock();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::ClockBackend *kwos_backend_clock(kw::os::ClockBackend *backend) noexcept;
