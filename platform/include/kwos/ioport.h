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

#ifdef __cplusplus
}
#endif

#endif /* KWOS_IOPORT_H */
