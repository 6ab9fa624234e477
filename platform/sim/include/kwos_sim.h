/* kwos_sim.h: the simulations of the OS services, for tests, benchmarks and
 * fuzz targets only.  They live in the test library libkwos_sim, which is
 * never installed: each install call puts a simulated backend in place of
 * the Linux one through the service's backend interface, and uninstall puts
 * the Linux one back.
 *
 * C99 and C++.
 */
#ifndef KWOS_SIM_H
#define KWOS_SIM_H

#include <stddef.h>
#include <stdint.h>

#include "kwos/audio_output.h"
#include "kwos/clock.h"
#include "kwos/ioport.h"
#include "kwos/midi_input.h"
#include "kwos/noexcept.h"
#include "kwos/rtmidi.h"
#include "kwos/serial.h"
#include "kwos/session.h"
#include "kwos/thread.h"
#include "kwos/timer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- The virtual clock -------------------------------------------------- */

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

/* ---- Threads ------------------------------------------------------------ */

/* Tests: threads created and not yet joined. */
uint32_t kwos_sim_thread_unjoined(void) KWOS_NOEXCEPT;
/* Tests: the next kwos_thread_create fails with `code` (0: no failure). */
void kwos_sim_thread_fail_next(int32_t code) KWOS_NOEXCEPT;
/* Tests: the next kwos_thread_create returns only after the new thread's
 * function has returned, as a creator that is descheduled at the wrong
 * moment would see it. */
void kwos_sim_thread_finish_first(void) KWOS_NOEXCEPT;
/* (With the simulated clock installed, every priority request is logged in
 * the clock's log as KWOS_SIM_PRIORITY.) */

/* ---- The timer device --------------------------------------------------- */

/* Tests: make a step of the timer start-up fail with `code` (0: succeed
 * again).  Holds until changed; independent of the simulated clock. */
#define KWOS_TIMER_STEP_OPEN 1
#define KWOS_TIMER_STEP_RESOLUTION 2
#define KWOS_TIMER_STEP_COUNTER 3
void kwos_sim_timer_fail(int32_t step, int32_t code) KWOS_NOEXCEPT;
/* Tests: number of timer handles open now. */
uint32_t kwos_sim_timer_open_count(void) KWOS_NOEXCEPT;

/* ---- I/O ports: a bus of MPU-401 models --------------------------------- */

/* Tests: replace the ports by the simulated bus (empty, log cleared). */
void kwos_sim_ioport_install(void) KWOS_NOEXCEPT;
void kwos_sim_ioport_uninstall(void) KWOS_NOEXCEPT;

#define KWOS_SIM_MPU_NO_RESET_ACK 1u /* the reset command is not acknowledged */
#define KWOS_SIM_MPU_NO_UART_ACK 2u  /* the UART-mode command is not acknowledged */
#define KWOS_SIM_MPU_IN_UART 4u      /* starts in UART mode, as an earlier run left it */
/* Puts a model at `base` (data port base, status/command port base + 1). */
void kwos_sim_mpu401_add(uint16_t base, uint32_t flags) KWOS_NOEXCEPT;
/* 1 while the model at `base` is in UART mode, else 0 (also when there is none). */
int32_t kwos_sim_mpu401_uart(uint16_t base) KWOS_NOEXCEPT;
/* Removes the model at `base`: its ports read 0xFF again. */
void kwos_sim_mpu401_remove(uint16_t base) KWOS_NOEXCEPT;
/* After every byte written to the model's data port its busy bit stays set
 * for `ms` milliseconds of virtual time (0xFFFFFFFF: for ever, from now). */
void kwos_sim_mpu401_busy(uint16_t base, uint32_t ms) KWOS_NOEXCEPT;

typedef struct kwos_sim_port_access {
    uint32_t time_ms; /* virtual time of the access */
    uint16_t port;
    uint8_t value; /* byte written, or byte the read returned */
    uint8_t write; /* 1: write, 0: read */
} kwos_sim_port_access;

/* Copies up to `max` logged accesses into `out` (may be NULL) and returns the
 * number logged since the bus was installed or the log cleared. */
size_t kwos_sim_ioport_log(kwos_sim_port_access *out, size_t max) KWOS_NOEXCEPT;
void kwos_sim_ioport_clear_log(void) KWOS_NOEXCEPT;

/* ---- Serial devices ----------------------------------------------------- */

/* Tests: look in ROOT/dev and ROOT/sys/class/tty instead (NULL: the real ones). */
void kwos_sim_serial_root(const char *root) KWOS_NOEXCEPT;

/* ---- Sessions ----------------------------------------------------------- */

/* Tests: 1 makes kwos_session_end reach the group the way it does on kernels
 * that cannot signal a process group through a pidfd; 0 restores the usual. */
void kwos_sim_session_group_fallback(int32_t on) KWOS_NOEXCEPT;

/* ---- RTMIDI: a model of the subsystem ----------------------------------- */

/* Operations, for failure injection and the call log. */
typedef enum kwos_sim_rtmidi_op {
    KWOS_SIM_RTMIDI_VERSION,
    KWOS_SIM_RTMIDI_CLASS_COUNT,
    KWOS_SIM_RTMIDI_CLASS_LIST,
    KWOS_SIM_RTMIDI_INSTANCE_COUNT,
    KWOS_SIM_RTMIDI_INSTANCE_LIST,
    KWOS_SIM_RTMIDI_INSTANCE_NAME,
    KWOS_SIM_RTMIDI_ENABLE,
    KWOS_SIM_RTMIDI_DISABLE,
    KWOS_SIM_RTMIDI_CREATE,
    KWOS_SIM_RTMIDI_DELETE,
    KWOS_SIM_RTMIDI_ADD_LINK,
    KWOS_SIM_RTMIDI_REMOVE_LINK,
    KWOS_SIM_RTMIDI_TIMER_SETUP,
    KWOS_SIM_RTMIDI_TIMER_CONTROL,
    KWOS_SIM_RTMIDI_WAIT,
    KWOS_SIM_RTMIDI_SEND,
    KWOS_SIM_RTMIDI_SEND_SYSEX,
    KWOS_SIM_RTMIDI_OP_COUNT
} kwos_sim_rtmidi_op;

/* Replaces the real backend by an empty model: no classes, no instances,
 * version word 0x4400 (1.1), nothing recorded.  Installing again starts afresh. */
void kwos_sim_rtmidi_install(void) KWOS_NOEXCEPT;
/* Goes back to the real backend and forgets the model. */
void kwos_sim_rtmidi_uninstall(void) KWOS_NOEXCEPT;

/* Model contents.  Class and instance numbers are the caller's (nonzero). */
void kwos_sim_rtmidi_set_version(uint32_t version) KWOS_NOEXCEPT;
void kwos_sim_rtmidi_add_class(uint32_t number, const char *name) KWOS_NOEXCEPT;
/* Adds an instance of another program (a hardware instance when its class is
 * the one named "Hardware"); returns its number (taken from 1, 2, 3 ...). */
uint32_t kwos_sim_rtmidi_add_instance(uint32_t classNumber, const char *name,
                                      uint32_t attributes) KWOS_NOEXCEPT;

/* The `nth` call (1 = the next one) of `op` from now on fails with `code`
 * and changes nothing.  One injection per operation; code 0 clears it. */
void kwos_sim_rtmidi_fail(kwos_sim_rtmidi_op op, uint32_t nth, uint32_t code) KWOS_NOEXCEPT;

/* What the model holds now. */
typedef struct kwos_sim_rtmidi_state {
    uint32_t applicationInstances; /* created and not deleted */
    uint32_t enabledInstances;     /* hardware instances enabled more often than disabled */
    uint32_t links;                /* links added and not removed */
    uint32_t timerRunning;         /* 1 between timer control 1 and 2 */
} kwos_sim_rtmidi_state;
void kwos_sim_rtmidi_get_state(kwos_sim_rtmidi_state *state) KWOS_NOEXCEPT;

/* Call log: one line per set-up, clean-up and timer call since install or the
 * last clear, e.g. "create 2 KWPlay 2 -> 5\n", "add_link 5 1 0\n",
 * "enable 1 1 = 7002\n" (a failed call shows its code).  Sends and waits are
 * not logged here.  Copies at most size - 1 characters; returns the full length. */
uint32_t kwos_sim_rtmidi_call_log(char *text, uint32_t size) KWOS_NOEXCEPT;

/* Send record: one entry per message; the messages of one group send share
 * its `call` number. */
typedef struct kwos_sim_rtmidi_sent {
    uint32_t call;        /* number of the send call, from 0 */
    uint32_t sysex;       /* 1: System Exclusive send, 0: group send */
    uint32_t source;      /* the application instance it came from */
    uint32_t destination; /* the instance it was linked to (0: none) */
    uint32_t time;        /* kwos_clock_now_ms() at the call */
    uint32_t length;      /* message bytes (a channel message: 1 to 3 by its status) */
    uint64_t realNs;      /* CLOCK_MONOTONIC nanoseconds at the call (benchmarks) */
} kwos_sim_rtmidi_sent;
uint32_t kwos_sim_rtmidi_sent_count(void) KWOS_NOEXCEPT;
/* Entry `index`; copies up to `size` of its bytes into `bytes` (may be NULL).
 * Returns 0, or KWOS_RTMIDI_E_INVALID_PARAMETER past the end. */
uint32_t kwos_sim_rtmidi_sent_get(uint32_t index, kwos_sim_rtmidi_sent *entry, uint8_t *bytes,
                                  uint32_t size) KWOS_NOEXCEPT;
/* Forgets the send record and the call log (the model stays). */
void kwos_sim_rtmidi_clear_record(void) KWOS_NOEXCEPT;

/* ---- MIDI input: a scripted device -------------------------------------- */

/* Every open from now on gives the scripted device (an empty script). */
void kwos_sim_midi_input_install(void) KWOS_NOEXCEPT;
/* Goes back to the real backends and forgets the script. */
void kwos_sim_midi_input_uninstall(void) KWOS_NOEXCEPT;
/* Appends a piece to the script: one read delivers it (in parts when the
 * reader's buffer is smaller). */
void kwos_sim_midi_input_push(const uint8_t *bytes, uint32_t count, uint64_t time_us) KWOS_NOEXCEPT;
/* The next piece pushed comes with `count` overruns. */
void kwos_sim_midi_input_overrun(uint32_t count) KWOS_NOEXCEPT;
/* After the pieces pushed so far the device hangs up (read: EPIPE). */
void kwos_sim_midi_input_hang_up(void) KWOS_NOEXCEPT;
/* The next open fails with `code` (0: clears it). */
void kwos_sim_midi_input_fail_open(int32_t code) KWOS_NOEXCEPT;
/* The last open, as "serial PATH RATE" or "sequencer PORT"; returns the full
 * length and copies at most size - 1 characters. */
uint32_t kwos_sim_midi_input_opened(char *text, uint32_t size) KWOS_NOEXCEPT;

/* ---- Audio output: a virtual device ------------------------------------- */

/* Every open from now on gives a virtual device with a buffer of
 * `buffer_frames` frames and a period of 64 frames (0: 4096 frames);
 * probe succeeds for any name and the list holds "sim". */
void kwos_sim_audio_install(uint32_t buffer_frames) KWOS_NOEXCEPT;
/* Goes back to the real backends and forgets every frame kept. */
void kwos_sim_audio_uninstall(void) KWOS_NOEXCEPT;
/* Copies up to `max` frames (2 * max floats) from frame `from` of the
 * frames written to the last device opened; returns how many were written
 * in all. */
uint64_t kwos_sim_audio_frames(uint64_t from, float *out, uint64_t max) KWOS_NOEXCEPT;
/* The next open (and probe) fails with `code` (0: clears it). */
void kwos_sim_audio_fail_open(int32_t code) KWOS_NOEXCEPT;
/* Once `frames` frames have been written, every later write fails with
 * `code`, as a device that has gone (0: clears it). */
void kwos_sim_audio_fail_after(uint64_t frames, int32_t code) KWOS_NOEXCEPT;
/* The last open as "DEVICE RATE LATENCY"; returns the full length and
 * copies at most size - 1 characters. */
uint32_t kwos_sim_audio_opened(char *text, uint32_t size) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_SIM_H */
