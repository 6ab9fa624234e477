/*
 * kwos/audio_output.h - audio output: a PCM device (or a sound file) that
 * takes stereo frames at a fixed rate and says how many it has played.
 *
 * Frames are interleaved stereo floats (left, right), full scale +-1.0.
 * The device keeps at most its buffer's worth of frames not yet played;
 * a write waits while the buffer is full, so the writer is paced by the
 * device's own clock.  Counters are 64-bit frame counts since the open.
 *
 * Backends:
 *   - Linux (default):
 *     an ALSA PCM by name: "default" (on a desktop the PipeWire or
 *       PulseAudio plug-in), "hw:CARD,DEV", "plughw:CARD,DEV", any name of
 *       the ALSA configuration.  Samples go out as signed 16 bits; the
 *       buffer holds about `latency_ms`.  A write that finds the device
 *       starved counts an underrun and goes on.  A device that stops taking
 *       frames for 2 seconds fails the write with ETIMEDOUT, so a writer
 *       never hangs on a device that has gone.
 *     "wav:PATH" or "flac:PATH": a 16-bit sound file of that type, written
 *       as fast as frames come (played == written).  The file must be
 *       creatable; an existing one is replaced.
 *   - Simulation (tests: libkwos_sim, kwos_sim.h): a virtual device on the OS
 *     layer's clock that keeps every frame written.  A full buffer waits on
 *     that clock (at once on the virtual clock); frames count as played as
 *     the clock moves on.
 *
 * Results are 0 or an errno value.  Besides those of the system:
 *   ENOENT   no device of that name
 *   EBUSY    the device is in use
 *   ENODEV   the device went away
 *   ETIMEDOUT the device stopped taking frames
 *
 * C99 and C++.
 */
#ifndef KWOS_AUDIO_OUTPUT_H
#define KWOS_AUDIO_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What an open device works with. */
typedef struct kwos_audio_format {
    uint32_t rate;          /* frames per second */
    uint32_t period_frames; /* frames the device moves at a time */
    uint32_t buffer_frames; /* frames it holds at most before they are played */
    uint32_t reserved;
} kwos_audio_format;

#define KWOS_AUDIO_NAME_SIZE 128u
#define KWOS_AUDIO_TEXT_SIZE 256u

/* A device the machine offers, as its configuration names it. */
typedef struct kwos_audio_device {
    char name[KWOS_AUDIO_NAME_SIZE];        /* "default", "hw:CARD=PCH,DEV=0", ... */
    char description[KWOS_AUDIO_TEXT_SIZE]; /* one line */
} kwos_audio_device;

/* Opens `device` for stereo playback at `rate` with a buffer of about
 * `latency_ms` (at least two periods).  *handle receives its handle. */
int32_t kwos_audio_open(const char *device, uint32_t rate, uint32_t latency_ms,
                        int32_t *handle) KWOS_NOEXCEPT;
/* The rate, period and buffer the device works with. */
int32_t kwos_audio_format_of(int32_t handle, kwos_audio_format *format) KWOS_NOEXCEPT;
/* Writes `count` frames (2 * count floats), waiting while the buffer is full. */
int32_t kwos_audio_write(int32_t handle, const float *frames, uint32_t count) KWOS_NOEXCEPT;
/* Frames the device has played since the open; readable from any thread
 * while another writes. */
int32_t kwos_audio_played(int32_t handle, uint64_t *frames) KWOS_NOEXCEPT;
/* Frames written since the open. */
int32_t kwos_audio_written(int32_t handle, uint64_t *frames) KWOS_NOEXCEPT;
/* Underruns counted since the open. */
int32_t kwos_audio_underruns(int32_t handle, uint32_t *count) KWOS_NOEXCEPT;
/* Ends a stretch of playback: `drain` nonzero waits until every frame
 * written has been played (at most the buffer's time and 2 seconds more),
 * zero drops the frames not yet played.  Counters go on from where they
 * are; the next write starts the device again. */
int32_t kwos_audio_finish(int32_t handle, int32_t drain) KWOS_NOEXCEPT;
/* Closes the device (a file is completed and closed: its errors show here). */
int32_t kwos_audio_close(int32_t handle) KWOS_NOEXCEPT;

/* 0 when `device` can be opened for playback now (it is closed again). */
int32_t kwos_audio_probe(const char *device) KWOS_NOEXCEPT;
/* Copies up to `max` of the machine's playback devices into `out` (may be
 * NULL) and returns how many there are. */
uint32_t kwos_audio_list(kwos_audio_device *out, uint32_t max) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_AUDIO_OUTPUT_H */
