/*
 * kwos/serial.h - serial devices opened by their Linux path.
 *
 * A device is /dev/ttyS0, /dev/ttyUSB0, a pseudo-terminal, or any file that
 * takes writes.  A terminal is put into raw mode when it is opened, so no
 * byte is translated; its bit rate can be set to any value, standard or not
 * (31250 is the MIDI rate).  A device that is not a terminal takes writes and
 * rejects only the bit-rate request.  Results are 0 or an errno value.
 *
 * C99 and C++.
 */
#ifndef KWOS_SERIAL_H
#define KWOS_SERIAL_H

#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens an existing device for reading and writing (shared, never created).
 * *handle receives its handle. */
int32_t kwos_serial_open(const char *path, int32_t *handle) KWOS_NOEXCEPT;
/* Sets input and output bit rate.  ENOTTY for a device that is not a terminal. */
int32_t kwos_serial_set_bitrate(int32_t handle, uint32_t bits_per_second) KWOS_NOEXCEPT;
/* Writes `count` bytes in order; *written (may be NULL) receives how many went. */
int32_t kwos_serial_write(int32_t handle, const uint8_t *bytes, uint32_t count,
                          uint32_t *written) KWOS_NOEXCEPT;
/* Closes the device. */
int32_t kwos_serial_close(int32_t handle) KWOS_NOEXCEPT;

/* ---- The serial devices of the machine --------------------------------- */

typedef struct kwos_serial_device_info {
    char path[64];     /* "/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0" ... */
    int32_t access;    /* 0: this user may open it for reading and writing;
                        * else the errno value that says why not */
    uint32_t noDevice; /* 1: a /dev/ttyS node with no UART behind it */
    char group[32];    /* the group that owns the device ("" if unknown) */
} kwos_serial_device_info;

/* The devices /dev/ttyS*, /dev/ttyUSB* and /dev/ttyACM* that exist, in that
 * order and by number.  Fills up to `max` records (`devices` may be NULL when
 * `max` is 0) and returns how many exist.  Nothing is opened: the access
 * test asks the kernel for this user's rights (opening a serial device
 * raises its modem lines, which resets some boards), and the UART behind a
 * ttyS node is read from /sys/class/tty/NAME/type (0: none). */
uint32_t kwos_serial_list(kwos_serial_device_info *devices, uint32_t max) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_SERIAL_H */
