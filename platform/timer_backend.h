// The timer device behind kwos/timer.h: handles over the clock of
// kwos/clock.h, or another backend installed in their place.
#pragma once

#include <cstdint>

#include "kwos/timer.h"

namespace kw::os {

class TimerBackend {
  public:
    virtual ~TimerBackend() = default;
    // As the kwos_timer_* calls of the same names; handles are not NULL.
    virtual int32_t open(kwos_timer **timer) = 0;
    virtual int32_t setResolution(kwos_timer *timer, uint32_t ms) = 0;
    virtual int32_t attachCounter(kwos_timer *timer) = 0;
    virtual uint32_t read(const kwos_timer *timer) = 0;
    virtual void block(kwos_timer *timer, uint32_t ms) = 0;
    virtual int32_t close(kwos_timer *timer) = 0;
};

// The Linux backend, kept for the process.
TimerBackend &linuxTimers();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::TimerBackend *kwos_backend_timer(kw::os::TimerBackend *backend) noexcept;
