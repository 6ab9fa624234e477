/*
 * kwos/session.h - starting a program in a session of its own, asking whether
 * it still runs, and ending it.
 *
 * A program is started from an argument vector, never through a shell, so no
 * argument can change what runs.  It gets a session (and process group) of
 * its own, the environment of the calling process, and default signal
 * handling.  From its start the service holds it by a pidfd and signals and
 * waits only through that, so an id that the caller reaped behind the
 * service's back (SIGCHLD ignored, waitpid(-1)) and that went to another
 * process is never reached: such a program reads as ended.  Every process
 * started here is reaped by this service once it has ended: by any call of
 * kwos_session_alive, kwos_session_end or kwos_session_reap.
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

/* 1 while the process started here still runs, else 0.  Ended processes are
 * reaped on the spot; after that their ids are unknown here and read as 0. */
int32_t kwos_session_alive(int32_t pid) KWOS_NOEXCEPT;

/* Sends SIGTERM to the program's whole process group (the program and what
 * it started without leaving its group, a wrapper script's player say) and
 * does not wait.  Returns 0, ESRCH when `pid` is no process started here
 * and still known to run, or when nothing of it is left to signal, or the
 * errno of the signal.  The process is reaped once it has gone, by the next
 * call of this service. */
int32_t kwos_session_end(int32_t pid) KWOS_NOEXCEPT;

/* Reaps every process started here that has ended by now, and waits up to
 * `wait_ms` milliseconds for those that kwos_session_end has ended and that
 * are still going; one still running that was not ended is left alone.
 * Returns the number ended by kwos_session_end and still not reaped. */
int32_t kwos_session_reap(uint32_t wait_ms) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_SESSION_H */
