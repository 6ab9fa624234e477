/*
 * Timer handles go through open, resolution and counter on a local pointer, and `timer_` receives
 * one only after all three steps succeed.
 */
#include "common/timer_output.h"

namespace kw::play {

int32_t TimerOutput::openTimer(InfoText &info) noexcept {
    closeTimer();
    kwos_timer *timer = nullptr;
    if (int32_t rc = kwos_timer_open(&timer)) {
        info.error("Unable to open TIMER0$.");
        return rc;
    }
    if (int32_t rc = kwos_timer_set_resolution(timer, 1)) {
        info.error("Unable to set TIMER0$ resolution.");
        kwos_timer_close(timer);
        return rc;
    }
    if (int32_t rc = kwos_timer_attach_counter(timer)) {
        info.error("Unable to get TIMER0$ pointer.");
        kwos_timer_close(timer);
        return rc;
    }
    timer_.store(timer);
    return 0;
}

void TimerOutput::closeTimer() noexcept {
    // Emptying the field before the close makes a repeated call find null and do nothing.
    if (kwos_timer *timer = timer_.exchange(nullptr)) kwos_timer_close(timer);
}

}  // namespace kw::play
