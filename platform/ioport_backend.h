// Port I/O behind kwos/ioport.h: the ports of the machine, or another
// backend (a simulated bus) installed in their place.
#pragma once

#include <cstdint>

namespace kw::os {

class IoportBackend {
  public:
    virtual ~IoportBackend() = default;
    // As kwos_ioport_request, kwos_ioport_read and kwos_ioport_write.
    virtual int32_t request(uint16_t base, uint32_t count) = 0;
    virtual uint8_t read(uint16_t port) = 0;
    virtual void write(uint16_t port, uint8_t value) = 0;
};

// The Linux backend, kept for the process.
IoportBackend &linuxPorts();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::IoportBackend *kwos_backend_ioport(kw::os::IoportBackend *backend) noexcept;
