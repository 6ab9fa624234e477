/*
 * kwos/thread.h - threads, their priority, and sleeping.
 *
 * Threads are named by a 32-bit identifier that is never 0.  A thread is
 * created joinable and its resources are given back by kwos_thread_join.
 * The stack asked for is raised to the platform's minimum where that is
 * larger.  Time-critical priority is SCHED_FIFO where the process may use
 * it; otherwise the request fails with its code and the thread runs on at
 * its old priority.
 *
 * C99 and C++.
 */
#ifndef KWOS_THREAD_H
#define KWOS_THREAD_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*kwos_thread_fn)(void *arg);

/* Starts fn(arg) on a new thread with at least `stack_size` bytes of stack.
 * Returns 0 and the identifier in *id, or an errno value. */
int32_t kwos_thread_create(kwos_thread_fn fn, void *arg, uint32_t stack_size,
                           uint32_t *id) KWOS_NOEXCEPT;
/* Waits for the thread to end and releases it.  0, or ESRCH for an
 * identifier that names no unjoined thread, or EDEADLK for the caller itself. */
int32_t kwos_thread_join(uint32_t id) KWOS_NOEXCEPT;
/* Identifier of the calling thread when kwos created it, else 0. */
uint32_t kwos_thread_self(void) KWOS_NOEXCEPT;

#define KWOS_PRIORITY_REGULAR 0
#define KWOS_PRIORITY_TIME_CRITICAL 1
/* Sets the calling thread's priority class.  0, or the errno value of a
 * request the system refused (the thread keeps its priority). */
int32_t kwos_thread_set_priority(int32_t priority_class) KWOS_NOEXCEPT;

/* Sleeps `ms` milliseconds.  With the simulated clock installed the virtual
 * time advances by `ms` at once (and the caller yields for about a
 * millisecond of real time, so polling loops do not spin). */
void kwos_sleep_ms(uint32_t ms) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_THREAD_H */
