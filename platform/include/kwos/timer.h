/*
 * kwos/timer.h - the players' high-resolution timer device.
 *
 * A player opens the device, sets its resolution to 1 ms, attaches its
 * millisecond counter, reads the counter and blocks on the device during
 * playback, and closes it again.  The counter and the blocking wait are those
 * of kwos/clock.h, so the simulated clock serves the device too.  Results are
 * 0 or an errno value.
 *
 * C99 and C++.
 */
#ifndef KWOS_TIMER_H
#define KWOS_TIMER_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kwos_timer kwos_timer;

/* Opens the timer device; *timer receives its handle (NULL on failure). */
int32_t kwos_timer_open(kwos_timer **timer) KWOS_NOEXCEPT;
/* Sets the counter's resolution in milliseconds (only 1 is offered). */
int32_t kwos_timer_set_resolution(kwos_timer *timer, uint32_t ms) KWOS_NOEXCEPT;
/* Makes the counter readable through kwos_timer_read. */
int32_t kwos_timer_attach_counter(kwos_timer *timer) KWOS_NOEXCEPT;
/* The millisecond counter (kwos_clock_now_ms); 0 before it was attached. */
uint32_t kwos_timer_read(const kwos_timer *timer) KWOS_NOEXCEPT;
/* Blocks the calling thread for `ms` milliseconds on the device. */
void kwos_timer_block(kwos_timer *timer, uint32_t ms) KWOS_NOEXCEPT;
/* Closes the device and releases the handle (NULL: nothing happens). */
int32_t kwos_timer_close(kwos_timer *timer) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_TIMER_H */
