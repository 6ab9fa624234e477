/*
 * kwos/rtmidi.h - the real-time MIDI service (RTMIDI) of the OS service layer.
 *
 * The service routes MIDI messages between instances.  Hardware instances
 * stand for the MIDI devices of the machine, application instances for
 * programs; a program creates an application instance of its own, links it to
 * a hardware instance and sends messages from it.  The service also offers a
 * millisecond timer and a blocking wait on it.
 *
 * Every call returns 0 on success or one of the KWOS_RTMIDI_E_* codes below.
 * Calls are thread-safe; sends and waits are meant for one playback thread.
 *
 * Backends:
 *   - Linux (default): the ALSA sequencer.  Two classes, "Hardware" and
 *     "Application".  Every port of another sequencer client (the system
 *     client 0 aside) that accepts writes and subscriptions is a Hardware
 *     instance, named by its port name (cut to 31 characters).  Its kind
 *     (kwos_rtmidi_instance_port) follows the port's type bits and whether
 *     its client is the kernel's:
 *       synthesizer  type SYNTH or SYNTHESIZER; or a user-space client's port
 *                    whose type has neither APPLICATION nor PORT (TiMidity++)
 *       hardware     type HARDWARE (and no synthesizer bit)
 *       software     everything else: the kernel's loopbacks Midi Through and
 *                    VirMIDI (SOFTWARE|PORT), applications, user-space routes
 *     Attribute bit 0 (KWOS_RTMIDI_ATTR_HARDWARE) marks the hardware and
 *     synthesizer kinds.  Application instances are ports of our own
 *     sequencer client.  A link is a subscription.  Without a sequencer
 *     device every call answers KWOS_RTMIDI_E_NO_DRIVER.
 *   - Simulation (tests: libkwos_sim, kwos_sim.h): a model with configurable classes
 *     and instances, failure injection and a record of every send, timed on
 *     the clock of kwos/clock.h (virtual or real).
 *
 * The first output of the service, for a program that wants "the" MIDI
 * output: the first instance of kwos_rtmidi_instance_list whose class is the
 * class named "Hardware" and whose attributes have KWOS_RTMIDI_ATTR_HARDWARE.
 *
 * C99 and C++.
 */
#ifndef KWOS_RTMIDI_H
#define KWOS_RTMIDI_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

#define KWOS_RTMIDI_OK 0u
#define KWOS_RTMIDI_E_DUPLICATE_NAME 7001u    /* an instance of that name exists */
#define KWOS_RTMIDI_E_HARDWARE 7002u          /* the device failed */
#define KWOS_RTMIDI_E_INTERNAL 7003u          /* internal error of the service */
#define KWOS_RTMIDI_E_INVALID_CLASS 7005u     /* no such class, or wrong class for the call */
#define KWOS_RTMIDI_E_INVALID_FLAG 7007u      /* a flag argument other than the one allowed */
#define KWOS_RTMIDI_E_INVALID_NAME 7008u      /* empty or over-long instance name */
#define KWOS_RTMIDI_E_INVALID_INSTANCE 7009u  /* no such instance, or wrong kind for the call */
#define KWOS_RTMIDI_E_INVALID_PARAMETER 7010u /* a count, length, slot or pointer out of range */
#define KWOS_RTMIDI_E_INVALID_SETUP 7011u     /* e.g. a link that does not exist */
#define KWOS_RTMIDI_E_NO_DRIVER 7012u         /* no MIDI sequencer device on this machine */
#define KWOS_RTMIDI_E_NOT_ALLOWED 7014u       /* access to the device refused */
#define KWOS_RTMIDI_E_RESOURCE 7016u          /* out of memory, ports or queue space */
#define KWOS_RTMIDI_E_SEND_ONLY 7017u
#define KWOS_RTMIDI_E_RECEIVE_ONLY 7018u
#define KWOS_RTMIDI_E_TIMER_PARAMETER 7101u /* timer control other than start/stop */
#define KWOS_RTMIDI_E_TIMER_INTERNAL 7102u

/* ---- Records ------------------------------------------------------------ */

#define KWOS_RTMIDI_NAME_SIZE 32u      /* instance names: at most 31 characters + 0 */
#define KWOS_RTMIDI_ATTR_HARDWARE 0x1u /* hardware or synthesizer: automatic selection takes it */
#define KWOS_RTMIDI_MAX_GROUP 32u      /* most message records in one kwos_rtmidi_send */
#define KWOS_RTMIDI_SYSEX_HEADER 12u   /* bytes before the message in a System Exclusive buffer */

/* One class (48 bytes). */
typedef struct kwos_rtmidi_class_info {
    uint32_t size;   /* 48 */
    uint32_t number; /* class number, never 0 */
    char name[40];   /* zero-terminated, e.g. "Hardware", "Application" */
} kwos_rtmidi_class_info;

/* One instance (52 bytes). */
typedef struct kwos_rtmidi_instance_info {
    uint32_t size;        /* 52 */
    uint32_t number;      /* instance number, never 0 */
    uint32_t classNumber; /* the number of the instance's class */
    char name[32];        /* zero-terminated, at most 31 characters */
    uint32_t reserved;    /* 0 */
    uint32_t attributes;  /* KWOS_RTMIDI_ATTR_* bits */
} kwos_rtmidi_instance_info;

/* One channel message of a group send (16 bytes). */
typedef struct kwos_rtmidi_message {
    uint32_t instance;  /* the application instance the message comes from */
    uint32_t reserved1; /* 0 */
    uint32_t reserved2; /* 0 */
    uint8_t bytes[4];   /* status byte, then its data bytes; the rest is ignored */
} kwos_rtmidi_message;

/* ---- Queries ------------------------------------------------------------ */

/* Version word: bits 14-15 major version, bits 10-13 minor version. */
uint32_t kwos_rtmidi_version(uint32_t *version) KWOS_NOEXCEPT;
uint32_t kwos_rtmidi_class_count(uint32_t *count) KWOS_NOEXCEPT;
/* Fills up to `count` class records (fewer existing: the rest zero-filled). */
uint32_t kwos_rtmidi_class_list(uint32_t count, kwos_rtmidi_class_info *classes) KWOS_NOEXCEPT;
uint32_t kwos_rtmidi_instance_count(uint32_t *count) KWOS_NOEXCEPT;
/* Fills up to `count` instance records (fewer existing: the rest zero-filled). */
uint32_t kwos_rtmidi_instance_list(uint32_t count,
                                   kwos_rtmidi_instance_info *instances) KWOS_NOEXCEPT;
/* Copies the instance's name (zero-terminated) into `name`. */
uint32_t kwos_rtmidi_instance_name(uint32_t instance,
                                   char name[KWOS_RTMIDI_NAME_SIZE]) KWOS_NOEXCEPT;

/* What stands behind an instance, for listing the outputs of the machine. */
#define KWOS_RTMIDI_KIND_HARDWARE 1u    /* a MIDI interface, a device */
#define KWOS_RTMIDI_KIND_SYNTHESIZER 2u /* something that makes sound */
#define KWOS_RTMIDI_KIND_SOFTWARE 3u    /* loopbacks, routes, applications */
typedef struct kwos_rtmidi_port_info {
    uint32_t size;         /* set by the call: sizeof(kwos_rtmidi_port_info) */
    int32_t client;        /* sequencer address client:port; -1 where the */
    int32_t port;          /* backend has none (the simulation) */
    uint32_t kind;         /* KWOS_RTMIDI_KIND_* */
    uint32_t type;         /* the backend's own type and capability bits */
    uint32_t capability;   /* (ALSA: SND_SEQ_PORT_TYPE_*, SND_SEQ_PORT_CAP_*) */
    uint32_t kernelClient; /* 1: the client is part of the kernel */
    char clientName[64];   /* zero-terminated, cut to 63 characters */
    char portName[64];     /* the full port name, cut to 63 characters */
} kwos_rtmidi_port_info;
/* Describes the port behind an instance of any class. */
uint32_t kwos_rtmidi_instance_port(uint32_t instance, kwos_rtmidi_port_info *info) KWOS_NOEXCEPT;

/* ---- Set-up and clean-up ------------------------------------------------ */

/* Enables / disables a hardware instance; `flag` must be 1.  Enable before
 * linking to it; every enable is undone by one disable. */
uint32_t kwos_rtmidi_enable(uint32_t instance, uint32_t flag) KWOS_NOEXCEPT;
uint32_t kwos_rtmidi_disable(uint32_t instance, uint32_t flag) KWOS_NOEXCEPT;
/* Creates an application instance in class `classNumber` (the class named
 * "Application") under `name` (1 to 31 characters); its number goes to
 * *instance.  KWOS_RTMIDI_E_DUPLICATE_NAME when any instance has that name. */
uint32_t kwos_rtmidi_create(uint32_t classNumber, uint32_t *instance,
                            const char *name) KWOS_NOEXCEPT;
/* Deletes an application instance created by kwos_rtmidi_create. */
uint32_t kwos_rtmidi_delete(uint32_t instance) KWOS_NOEXCEPT;
/* Links an application instance to a destination: what the source sends
 * reaches the destination.  `slot` must be 0. */
uint32_t kwos_rtmidi_add_link(uint32_t source, uint32_t destination, uint32_t slot) KWOS_NOEXCEPT;
uint32_t kwos_rtmidi_remove_link(uint32_t source, uint32_t destination,
                                 uint32_t slot) KWOS_NOEXCEPT;

/* ---- Timer -------------------------------------------------------------- */

/* Prepares the service's millisecond timer for this program. */
uint32_t kwos_rtmidi_timer_setup(void) KWOS_NOEXCEPT;
/* The timer's 32-bit millisecond counter (wraps); readable from any thread.
 * It advances only between timer control 1 (start) and 2 (stop). */
uint32_t kwos_rtmidi_timer_now_ms(void) KWOS_NOEXCEPT;
#define KWOS_RTMIDI_TIMER_START 1u
#define KWOS_RTMIDI_TIMER_STOP 2u
uint32_t kwos_rtmidi_timer_control(uint32_t command) KWOS_NOEXCEPT;
/* Blocks the calling thread for `ms` milliseconds (sleeps, never spins). */
uint32_t kwos_rtmidi_wait_ms(uint32_t ms) KWOS_NOEXCEPT;

/* ---- Sending -------------------------------------------------------------- */

/* Sends `count` (1 to 32) channel messages at once, in record order, each
 * from its record's application instance to everything it is linked to. */
uint32_t kwos_rtmidi_send(const kwos_rtmidi_message *messages, uint32_t count) KWOS_NOEXCEPT;
/* Sends one System Exclusive message: `buffer` holds a 12-byte header (the
 * application instance as a 32-bit word, then two 32-bit words 0) followed by
 * the bytes to send; `length` counts the header too.  The bytes go out
 * exactly as given (with or without a leading F0). */
uint32_t kwos_rtmidi_send_sysex(const uint8_t *buffer, uint32_t length) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_RTMIDI_H */
