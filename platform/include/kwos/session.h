/*
 * kwos/session.h - starting a program in a session of its own, asking whether
 * it still runs, and ending it.
 *
 * A program is started from an argument vector, never through a shell, so no
 * argument can change what runs.  It gets a session (and process group) of
 * its own, the environment of the calling process, and default signal
 * handling.  Every process started here is reaped by this service: when
 * kwos_session_alive finds it ended, or after kwos_session_end once it has
 * gone (at the latest in kwos_session_reap).
 *
 * C99 and C++.
 */
#ifndef KWOS_SESSION_H
#define KWOS_SESSION_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the program is shown.  The foreground start keeps the caller's standard
 * input and output; the invisible and minimized starts read from and write to
 * /dev/null instead (standard error stays attached). */
#define KWOS_SESSION_FOREGROUND 0
#define KWOS_SESSION_INVISIBLE 1
#define KWOS_SESSION_MINIMIZED 2

/* Starts `argv[0]` (looked up in PATH when it holds no '/') with the
 * NULL-terminated argument vector `argv`.  On success stores the process id
 * in *pid and returns 0; else returns an errno value (ENOENT for a program
 * that does not exist, EINVAL for bad arguments) and stores 0. */
int32_t kwos_session_start(char *const *argv, int32_t mode, int32_t *pid) KWOS_NOEXCEPT;

/* 1 while the process started here still runs, else 0.  An ended process is
 * reaped on the spot; after that its id is unknown here and reads as 0. */
int32_t kwos_session_alive(int32_t pid) KWOS_NOEXCEPT;

/* Sends SIGTERM to that process only (not to its group or children) and does
 * not wait.  Returns 0, ESRCH when `pid` is no running process started here,
 * or the errno of kill.  The process is reaped once it has gone, by the next
 * call of this service. */
int32_t kwos_session_end(int32_t pid) KWOS_NOEXCEPT;

/* Reaps every process that kwos_session_end has ended and that has gone by
 * now, waiting up to `wait_ms` milliseconds for those still going.  Returns
 * the number still not reaped. */
int32_t kwos_session_reap(uint32_t wait_ms) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_SESSION_H */
