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

/* Tests: replace the real clock by a virtual one that starts at `start_ms`. */
void kwos_sim_clock_install(uint32_t start_ms) KWOS_NOEXCEPT;
/* Tests: go back to the real clock. */
void kwos_sim_clock_uninstall(void) KWOS_NOEXCEPT;
/* Tests: move virtual time on by `ms` (as if the host had waited). */
void kwos_sim_clock_advance(uint32_t ms) KWOS_NOEXCEPT;

/* Tests: from now on, a wait or sleep that begins at virtual time `at_ms` or
 * later blocks its thread (in real time) until kwos_sim_clock_release; then
 * it advances the virtual time as usual.  Lets a test act while a thread is
 * known to be inside a given wait. */
void kwos_sim_clock_hold_from(uint32_t at_ms) KWOS_NOEXCEPT;
/* Tests: end the hold and let every held wait go on. */
void kwos_sim_clock_release(void) KWOS_NOEXCEPT;
/* Tests: number of threads held now. */
uint32_t kwos_sim_clock_held(void) KWOS_NOEXCEPT;

/* Tests: every wait, sleep and priority request on the virtual clock is logged. */
#define KWOS_SIM_WAIT 0u     /* kwos_clock_wait_ms (the timer's blocking wait) */
#define KWOS_SIM_SLEEP 1u    /* kwos_sleep_ms */
#define KWOS_SIM_PRIORITY 2u /* kwos_thread_set_priority: `ms` holds the class asked for */
typedef struct kwos_sim_wait {
    uint32_t start_ms; /* virtual time when the wait began */
    uint32_t ms;       /* its length (priority: the class) */
    uint32_t kind;     /* KWOS_SIM_WAIT, KWOS_SIM_SLEEP or KWOS_SIM_PRIORITY */
} kwos_sim_wait;
/* Copies up to `max` logged waits into `out` (may be NULL) and returns the
 * number logged since install or the last clear. */
size_t kwos_sim_clock_log(kwos_sim_wait *out, size_t max) KWOS_NOEXCEPT;
void kwos_sim_clock_clear_log(void) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_CLOCK_H */
