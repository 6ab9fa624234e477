/*
 * kwplay.h - the seven exports every KW MIDI player plug-in module has.
 *
 * A host loads one plug-in module (build/lib/kwplay_<name>.so) with dlopen and
 * binds these names with dlsym.  Calling order: PlayInit once; then any number
 * of PlayStart ... PlayStop cycles, with PlayIsPlaying, PlayPos and PlayEvent
 * polled at any time; PlayCleanup once before unloading, after playback ended.
 * The song given to PlayStart must be sorted, timed, indexed and marked
 * (MIDIRescan with the tick position of startPos) and stay unchanged until
 * PlayIsPlaying gives 0 or PlayStop has returned.
 *
 * C99 and C++.
 */
#ifndef KWPLAY_H
#define KWPLAY_H

#include <stdint.h>

#include "kwmidi.h"

#ifdef __cplusplus
extern "C" {
/* Exports never throw; C++ callers and the definitions see them as noexcept. */
#define KWPLAY_NOEXCEPT noexcept
#else
#define KWPLAY_NOEXCEPT
#endif

/* Opens the plug-in's outputs.  `args`: NULL or a NULL-terminated array of
 * argument strings, read in the plug-in's own way.  `resetMessage`: NULL or the
 * bytes of a System Exclusive message after its F0, through its F7 (held by
 * pointer until PlayCleanup).  `info` (size `infoSize`, at least 1) receives the
 * information text on success or the error message on failure.
 * Returns 0 on success, else an error code. */
int32_t PlayInit(char *const *args, const uint8_t *resetMessage, char *info, int32_t infoSize) KWPLAY_NOEXCEPT;
/* Releases the outputs; returns 0 or an error code of the output system. */
int32_t PlayCleanup(void) KWPLAY_NOEXCEPT;
/* Plays `song` from `startPos` milliseconds on; stops a running playback first.
 * Returns 0 on success, else a system error code. */
int32_t PlayStart(MIDISong *song, uint32_t startPos) KWPLAY_NOEXCEPT;
/* Stops playback; returns once it has ended.  The file-based players return the
 * result of their stop action, the real-time players 0. */
int32_t PlayStop(void) KWPLAY_NOEXCEPT;
/* 1 while playing, else 0. */
int32_t PlayIsPlaying(void) KWPLAY_NOEXCEPT;
/* The event last reached (a pointer into the host's song), or NULL. */
MIDIEvent *PlayEvent(void) KWPLAY_NOEXCEPT;
/* Current position in milliseconds. */
int32_t PlayPos(void) KWPLAY_NOEXCEPT;

typedef int32_t (*PlayInitFn)(char *const *, const uint8_t *, char *, int32_t);
typedef int32_t (*PlayCleanupFn)(void);
typedef int32_t (*PlayStartFn)(MIDISong *, uint32_t);
typedef int32_t (*PlayStopFn)(void);
typedef int32_t (*PlayIsPlayingFn)(void);
typedef MIDIEvent *(*PlayEventFn)(void);
typedef int32_t (*PlayPosFn)(void);

/* Every module carries its description text in the ELF section ".kwdesc",
 * so a program can list plug-ins without loading them
 * (`readelf -p .kwdesc kwplay_serial.so`). */
#define KW_DESCRIPTION(text) \
    __attribute__((used, section(".kwdesc"))) static const char kwDescription[] = text

#ifdef __cplusplus
}
#endif

#endif /* KWPLAY_H */
