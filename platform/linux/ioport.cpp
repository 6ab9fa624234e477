// Byte access to I/O ports through ioperm/inb/outb on x86.  Ports whose
// access was never granted behave as an empty bus (reads 0xFF, writes go
// nowhere), so a refused request cannot fault the process.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KWOS_HAVE_PORTS 1
#else
#define KWOS_HAVE_PORTS 0
#endif

#include "ioport_backend.h"

namespace kw::os {
namespace {

// One bit per port: access granted by the kernel.
std::atomic<uint64_t> granted[65536 / 64];

bool isGranted(uint16_t port) noexcept {
    return (granted[port / 64].load(std::memory_order_relaxed) >> (port % 64)) & 1u;
}

#if KWOS_HAVE_PORTS
// The kernel keeps port access per thread, but a grant here counts for the
// whole process: a thread that meets a newer grant than it has applied asks
// for the same ranges itself before it touches a port.
std::mutex rangesLock;
std::vector<std::pair<uint16_t, uint32_t>> ranges;
std::atomic<uint32_t> generation{0};
thread_local uint32_t appliedGeneration = 0;

void applyGrants() noexcept {
    const uint32_t now = generation.load(std::memory_order_acquire);
    if (appliedGeneration == now) return;
    std::lock_guard<std::mutex> guard(rangesLock);
    for (const auto &r : ranges) (void)ioperm(r.first, r.second, 1);
    appliedGeneration = now;
}
#endif

class LinuxPorts final : public IoportBackend {
  public:
    int32_t request(uint16_t base, uint32_t count) override {
#if KWOS_HAVE_PORTS
        if (count == 0 || count > 65536u - base) return EINVAL;
        if (ioperm(base, count, 1) != 0) return errno ? errno : EPERM;
        std::lock_guard<std::mutex> guard(rangesLock);
        const std::pair<uint16_t, uint32_t> range(base, count);
        for (const auto &r : ranges)
            if (r == range) return 0;
        try {
            ranges.push_back(range);
        } catch (...) {
            return ENOMEM;
        }
        for (uint32_t p = base; p < base + count; ++p)
            granted[p / 64].fetch_or(uint64_t{1} << (p % 64), std::memory_order_relaxed);
        const uint32_t before = generation.fetch_add(1, std::memory_order_acq_rel);
        if (appliedGeneration == before) appliedGeneration = before + 1;
        return 0;
#else
        (void)base;
        (void)count;
        return ENOSYS;
#endif
    }

    uint8_t read(uint16_t port) override {
#if KWOS_HAVE_PORTS
        if (isGranted(port)) {
            applyGrants();
            return inb(port);
        }
#endif
        (void)isGranted;
        return 0xFF;
    }

    void write(uint16_t port, uint8_t value) override {
#if KWOS_HAVE_PORTS
        if (isGranted(port)) {
            applyGrants();
            outb(value, port);
        }
#else
        (void)port;
        (void)value;
#endif
    }
};

}  // namespace

IoportBackend &linuxPorts() {
    static auto *ports = new LinuxPorts;
    return *ports;
}

}  // namespace kw::os
