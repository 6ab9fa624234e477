/*
 * kwos/ioport.h - byte access to 16-bit I/O ports, and a simulated MPU-401.
 *
 * Real backend (x86): ioperm, inb and outb.  A port whose access was never
 * granted reads as 0xFF and ignores writes, as an empty bus does, instead of
 * faulting the process.  Elsewhere every port is such an empty port.
 *
 * Simulation: a bus of MPU-401 models.  A model acknowledges the reset (0xFF)
 * and UART-mode (0x3F) commands written to base + 1 with 0xFE at base, except
 * a reset that finds it in UART mode: as the real interface does, it then
 * leaves UART mode without an acknowledgement, and only a second reset is
 * acknowledged.  It can
 * hold its busy bit (0x40 at base + 1) for a given time after each byte, and
 * every access to the bus is logged with its virtual time.  While a model is
 * busy, each read of its status port lets 1 ms of virtual time pass, so a
 * busy poll on the simulated clock ends.
 *
 * C99 and C++.
 */
#ifndef KWOS_IOPORT_H
#define KWOS_IOPORT_H

#include <stddef.h>
#include <stdint.h>

#include "kwos/noexcept.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Asks for access to ports base .. base + count - 1.  0 or an errno value. */
int32_t kwos_ioport_request(uint16_t base, uint32_t count) KWOS_NOEXCEPT;
uint8_t kwos_ioport_read(uint16_t port) KWOS_NOEXCEPT;
void kwos_ioport_write(uint16_t port, uint8_t value) KWOS_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* KWOS_IOPORT_H */
