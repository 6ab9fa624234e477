// An Output timed by the timer device: the counter and blocking wait of the
// MPU-401 and serial players, with the timer start-up of their PlayInit.
#pragma once

#include <atomic>

#include "common/player.h"
#include "kwos/timer.h"
#include "text/info_text.h"

namespace kw::play {

class TimerOutput : public Output {
  public:
    uint32_t readTimer() noexcept override { return kwos_timer_read(timer_.load()); }
    void wait(uint32_t ms) noexcept override { kwos_timer_block(timer_.load(), ms); }

    // Opens the device, sets 1 ms resolution and attaches the counter.
    // 0, or the failing step's code with its message in `info`; a device
    // opened before the failure is closed again.  A timer still open from
    // an earlier PlayInit is closed first.
    int32_t openTimer(InfoText &info) noexcept;
    void closeTimer() noexcept;

  private:
    std::atomic<kwos_timer *> timer_{nullptr};
};

}  // namespace kw::play
