// The C face of port I/O: every call goes to the backend in force.
#include "kwos/ioport.h"

#include "backend_slot.h"
#include "ioport_backend.h"

namespace {

kw::os::BackendSlot<kw::os::IoportBackend> slot(kw::os::linuxPorts);

}  // namespace

extern "C" {

kw::os::IoportBackend *kwos_backend_ioport(kw::os::IoportBackend *backend) noexcept {
    return slot.install(backend);
}

int32_t kwos_ioport_request(uint16_t base, uint32_t count) noexcept {
    return slot.get().request(base, count);
}

uint8_t kwos_ioport_read(uint16_t port) noexcept { return slot.get().read(port); }

void kwos_ioport_write(uint16_t port, uint8_t value) noexcept { slot.get().write(port, value); }

}  // extern "C"
