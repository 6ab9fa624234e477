// Byte access to I/O ports through ioperm/inb/outb on x86.  Ports whose
// access was never granted behave as an empty bus (reads 0xFF, writes go
// nowhere), so a refused request cannot fault the process.
#include <atomic>
#include <cerrno>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KWOS_HAVE_PORTS 1
#else
#define KWOS_HAVE_PORTS 0
#endif

#include "kwos/ioport.h"
#include "sim/sim_hooks.h"

namespace {

// One bit per port: access granted by the kernel.
std::atomic<uint64_t> granted[65536 / 64];

bool isGranted(uint16_t port) noexcept {
    return (granted[port / 64].load(std::memory_order_relaxed) >> (port % 64)) & 1u;
}

}  // namespace

extern "C" {

int32_t kwos_ioport_request(uint16_t base, uint32_t count) noexcept {
    if (kw::os::sim::ioportInstalled()) return 0;
#if KWOS_HAVE_PORTS
    if (count == 0 || count > 65536u - base) return EINVAL;
    if (ioperm(base, count, 1) != 0) return errno ? errno : EPERM;
    for (uint32_t p = base; p < base + count; ++p)
        granted[p / 64].fetch_or(uint64_t{1} << (p % 64), std::memory_order_relaxed);
    return 0;
#else
    (void)base;
    (void)count;
    return ENOSYS;
#endif
}

uint8_t kwos_ioport_read(uint16_t port) noexcept {
    if (kw::os::sim::ioportInstalled()) return kw::os::sim::ioportRead(port);
#if KWOS_HAVE_PORTS
    if (isGranted(port)) return inb(port);
#endif
    (void)isGranted;
    return 0xFF;
}

void kwos_ioport_write(uint16_t port, uint8_t value) noexcept {
    if (kw::os::sim::ioportInstalled()) {
        kw::os::sim::ioportWrite(port, value);
        return;
    }
#if KWOS_HAVE_PORTS
    if (isGranted(port)) outb(value, port);
#else
    (void)port;
    (void)value;
#endif
}

}  // extern "C"
