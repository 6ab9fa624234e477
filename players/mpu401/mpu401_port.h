// An MPU-401 interface in UART mode on its two I/O ports: the argument that
// names it, the probe that finds it, and writing one byte to it.
#pragma once

#include <cstdint>

namespace kw::play {

struct Mpu401Port {
    uint32_t base = 0;  // as parsed; its low 16 bits address the ports
    int32_t delay = 0;  // pacing reads of the data port after every byte
};

// "330", "0x330", "330:5", "330/5": base port in hexadecimal, then an
// optional ":" or "/" and a decimal delay.  A negative delay counts as 0.
Mpu401Port parseMpu401Argument(const char *argument) noexcept;

// Resets the interface at `base` and puts it into UART mode; true when it
// acknowledged a reset and the UART-mode command.  A reset that is not
// acknowledged within 50 ms is sent once more.  Takes 200 ms when the
// interface answers at once, 250 ms when it answers the second reset (it
// was in UART mode), 100 ms when nothing answers.
bool probeMpu401(uint16_t base) noexcept;

// Writes one byte: waits up to 10 ms (on `readTimer`) for the interface to
// take it, writes it anyway, then makes the pacing reads.
void writeMpu401Byte(const Mpu401Port &port, uint8_t byte, uint32_t (*readTimer)(void *),
                     void *timer) noexcept;

}  // namespace kw::play
