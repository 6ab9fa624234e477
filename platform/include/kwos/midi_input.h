/*
 * kwos/midi_input.h - MIDI input: the bytes that arrive from a serial device
 * or from a port of the ALSA sequencer, each piece with the time it arrived.
 *
 * An input is opened from one source and read piece by piece.  A piece holds
 * bytes exactly as a MIDI cable carries them, status bytes included (the
 * sequencer's events are written out as bytes, each with its status), and
 * the time they arrived in microseconds.  Only differences between the times
 * of one input have a meaning.
 *
 * Backends:
 *   - Linux (default):
 *     serial: the device is opened for reading, put into raw mode (no byte is
 *       translated, no modem line holds it) with any bit rate, standard or
 *       not; input that was waiting before the open is discarded.  Times
 *       come from CLOCK_MONOTONIC when a read returns.  Overruns are those
 *       the driver counts (TIOCGICOUNT: the UART's and the tty buffer's).
 *     sequencer: a client "KW MIDI" with an input port "KW MIDI Input"
 *       subscribes to the named port of another client; the sequencer stamps
 *       each event with the real time of its own queue when it delivers it.
 *       The port is named as the sequencer lists it (the whole name, or its
 *       first 31 characters), or as CLIENT:PORT in numbers.  The client's
 *       input pool and buffer take the largest event the sequencer can
 *       carry; a System Exclusive message that arrives in several events
 *       comes out as its bytes in order.  An overflow of the kernel's queue
 *       is an overrun.
 *   - Simulation (tests: libkwos_sim, kwos_sim.h): a scripted device that
 *     stands for either source; the test pushes pieces with their times and
 *     may hang it up.
 *
 * Results are 0 or an errno value.  Besides those of the system:
 *   ENOENT  no sequencer port of that name (serial: no such device)
 *   ENODEV  no ALSA sequencer on this machine
 *   EPIPE   the device hung up or the port went away: the input has ended
 *
 * C99 and C++.
 */
#ifndef KWOS_MIDI_INPUT_H
#define KWOS_MIDI_INPUT_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What one read delivered. */
typedef struct kwos_midi_input_piece {
    uint64_t time_us;  /* when the bytes arrived, in microseconds */
    uint32_t count;    /* bytes stored; 0 when nothing came within the time */
    uint32_t overruns; /* times input was lost before these bytes (the kernel's
                          queue overflowed, the UART overran): 0 normally */
} kwos_midi_input_piece;

#define KWOS_MIDI_INPUT_NAME_SIZE 128u

/* Opens a serial device by path, for reading, at `bits_per_second` (0 keeps
 * the device's rate).  *handle receives its handle. */
int32_t kwos_midi_input_open_serial(const char *path, uint32_t bits_per_second,
                                    int32_t *handle) KWOS_NOEXCEPT;
/* Subscribes to the sequencer port `port` (see above).  *handle receives the
 * input's handle. */
int32_t kwos_midi_input_open_sequencer(const char *port, int32_t *handle) KWOS_NOEXCEPT;
/* The source as opened, zero-terminated: the device path, or the port as
 * "CLIENT:PORT NAME" ("14:0 Midi Through Port-0"). */
int32_t kwos_midi_input_source(int32_t handle, char text[KWOS_MIDI_INPUT_NAME_SIZE]) KWOS_NOEXCEPT;
/* Waits up to `timeout_ms` for input and stores up to `size` bytes that
 * arrived at one time.  A signal cuts the wait short: the result is then 0
 * with piece->count 0.  EPIPE once the source has ended and every byte
 * before its end has been read. */
int32_t kwos_midi_input_read(int32_t handle, uint8_t *bytes, uint32_t size, uint32_t timeout_ms,
                             kwos_midi_input_piece *piece) KWOS_NOEXCEPT;
/* Closes the input: the subscription and port go, the device is closed. */
int32_t kwos_midi_input_close(int32_t handle) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_MIDI_INPUT_H */
