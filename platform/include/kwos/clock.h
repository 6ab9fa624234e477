/*
 * kwos/clock.h - the millisecond clock and blocking wait of the OS service layer.
 *
 * Real backend: a 32-bit millisecond counter from CLOCK_MONOTONIC and a wait
 * that sleeps in the kernel.  Simulation: a virtual clock on which a wait
 * advances time at once, so a whole song "plays" in microseconds and every
 * send can be stamped with its exact virtual time.
 *
 * C99 and C++.
 */
#ifndef KWOS_CLOCK_H
#define KWOS_CLOCK_H

#include <stddef.h>
#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Current value of the 32-bit millisecond counter (wraps after 2^32 ms).
 * Readable from any thread. */
uint32_t kwos_clock_now_ms(void) KWOS_NOEXCEPT;

/* Blocks the calling thread for `ms` milliseconds (0: returns at once).
 * On the virtual clock the time advances by `ms` at once. */
void kwos_clock_wait_ms(uint32_t ms) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_CLOCK_H */
