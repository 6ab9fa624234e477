/*
 * kwos/mci.h - the multimedia command interface: devices driven by command
 * strings.
 *
 * One device type exists, "sequencer": it loads a Standard MIDI File and
 * plays it, in milliseconds, on a thread of its own through the first output
 * of the RTMIDI service (kwos/rtmidi.h), timed on the clock of kwos/clock.h.
 *
 * A command is a verb, a device (the alias it was opened under), then
 * arguments and keywords, separated by blanks or tabs.  Verbs, aliases and
 * keywords are matched without regard to case.  An argument in double quotes
 * is one word even when it holds blanks; inside quotes a doubled quote ("")
 * stands for one quote character.  The keyword "wait" is accepted by every
 * command; every command but "play" is always carried out before the call
 * returns, and "play wait" returns when the music has ended.
 *
 *   open sequencer [alias <name>] [wait]     the alias defaults to the device name
 *   close <alias> [wait]
 *   set <alias> time format milliseconds|ms [wait]
 *   load <alias> <file> [wait]               stops the device, position 0
 *   play <alias> [wait]                      plays from the position (from 0 at the end)
 *   stop <alias> [wait]                      stops and silences the notes still sounding
 *   status <alias> mode|position|length|time format [wait]
 *
 * Replies: mode "not ready" (no file loaded), "playing" or "stopped";
 * position and length as decimal milliseconds; time format "milliseconds".
 *
 * C99 and C++.
 */
#ifndef KWOS_MCI_H
#define KWOS_MCI_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes --------------------------------------------------------- */

#define KWOS_MCI_OK 0u
#define KWOS_MCIERR_NO_COMMAND 5001u        /* NULL or empty command text */
#define KWOS_MCIERR_UNKNOWN_COMMAND 5002u   /* the verb is none of the seven */
#define KWOS_MCIERR_UNKNOWN_DEVICE 5003u    /* open of a device type that does not exist */
#define KWOS_MCIERR_UNKNOWN_ALIAS 5004u     /* no device is open under that alias */
#define KWOS_MCIERR_UNKNOWN_KEYWORD 5005u   /* a word the command does not take */
#define KWOS_MCIERR_MISSING_PARAMETER 5006u /* the command ends before a word it needs */
#define KWOS_MCIERR_DUPLICATE_ALIAS 5007u   /* a device is open under that alias already */
#define KWOS_MCIERR_BAD_QUOTES 5008u        /* a double quote that is never closed */
#define KWOS_MCIERR_FILE_UNREADABLE 5009u   /* the file cannot be opened or read */
#define KWOS_MCIERR_INVALID_FILE 5010u      /* not a MIDI file the sequencer can play */
#define KWOS_MCIERR_NO_OUTPUT 5011u         /* the RTMIDI service offers no output */
#define KWOS_MCIERR_OUTPUT_FAILED 5012u     /* the RTMIDI service refused the output */
#define KWOS_MCIERR_NO_FILE 5013u           /* play before any file was loaded */
#define KWOS_MCIERR_OUT_OF_MEMORY 5014u
#define KWOS_MCIERR_THREAD 5015u /* the playing thread could not be started */

/* Carries out one command.  A reply (status only) goes into `reply`, cut to
 * `reply_size` - 1 characters and terminated; `reply` may be NULL when
 * `reply_size` is 0, and a reply buffer given to any other command receives
 * the empty text.  `window` and `user` name a notification target; this
 * system sends no notifications, and they are not used.  Returns 0 or one of
 * the codes above. */
uint32_t kwos_mci_send_string(const char *command, char *reply, uint32_t reply_size,
                              uintptr_t window, uint32_t user) KWOS_NOEXCEPT;

/* The name of device type `index` (0, 1, ...) as "open" takes it, cut to
 * `size` - 1 characters; KWOS_MCIERR_UNKNOWN_DEVICE past the last one. */
uint32_t kwos_mci_device_type(uint32_t index, char *name, uint32_t size) KWOS_NOEXCEPT;

/* Writes `text` as one word of a command string, so that a file name or an
 * alias with blanks or quotes in it stays one word: bare when it is not empty
 * and holds no blank, tab or double quote, otherwise in double quotes with
 * each quote doubled.  The word is cut to `size` - 1 characters and
 * terminated; `word` may be NULL when `size` is 0.  Returns the length of the
 * whole word, without the terminator. */
uint32_t kwos_mci_quote_word(const char *text, char *word, uint32_t size) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_MCI_H */
