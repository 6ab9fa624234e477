// A bus of simulated MPU-401 interfaces on the virtual clock.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "ioport_backend.h"
#include "kwos/clock.h"
#include "kwos_sim.h"
#include "sim_clock.h"

namespace kw::os::sim {
namespace {

// Answers port reads and writes as a set of MPU-401 interfaces. Each device takes two ports: data
// at its base, status and commands at the one above. A command may leave an acknowledgement
// waiting, which the status shows and a data read fetches; a data byte written is kept only in the
// log, but can start a busy time. Devices and log share one lock. Devices are added after install,
// which empties the bus.
constexpr uint8_t kAck = 0xFE;
constexpr uint8_t kBusy = 0x40;
constexpr uint8_t kDataReady = 0x80;  // set: nothing to read
constexpr uint32_t kForever = 0xFFFFFFFFu;

struct Mpu401 {
    uint16_t base;
    uint32_t flags;
    bool ackPending = false;
    bool uart = false;
    uint32_t busyMs = 0;
    bool busy = false;
    uint32_t busyUntil = 0;
};

struct Bus {
    std::mutex lock;
    std::vector<Mpu401> devices;
    std::vector<kwos_sim_port_access> log;
};

Bus &theBus() {
    static Bus bus;
    return bus;
}

Mpu401 *find(Bus &bus, uint16_t port, bool &isStatus) {
    for (auto &d : bus.devices) {
        if (port == d.base) {
            isStatus = false;
            return &d;
        }
        // The sum is an int, so the cast is what makes a base of 0xFFFF wrap to port 0.
        if (port == static_cast<uint16_t>(d.base + 1)) {
            isStatus = true;
            return &d;
        }
    }
    return nullptr;
}

bool stillBusy(Mpu401 &d, uint32_t now) {
    if (!d.busy) return false;
    if (d.busyMs == kForever) return true;
    // Unsigned distance: the hold ends once `busyMs` have passed since the byte.
    if (now - (d.busyUntil - d.busyMs) >= d.busyMs) d.busy = false;
    return d.busy;
}

uint8_t ioportRead(uint16_t port) noexcept {
    Bus &bus = theBus();
    // What a port without a device reads as.
    uint8_t value = 0xFF;
    bool advance = false;
    {
        std::lock_guard<std::mutex> guard(bus.lock);
        bool isStatus = false;
        if (Mpu401 *d = find(bus, port, isStatus)) {
            uint32_t now = kwos_clock_now_ms();
            if (isStatus) {
                // A waiting acknowledgement clears the top bit: the status is 0x80 when idle, 0xC0
                // when busy and 0x00 with an acknowledgement waiting.
                value = static_cast<uint8_t>((d->ackPending ? 0 : kDataReady) |
                                             (stillBusy(*d, now) ? kBusy : 0));
                advance = (value & kBusy) != 0;
            } else {
                value = d->ackPending ? kAck : 0x00;
                d->ackPending = false;
            }
        }
        bus.log.push_back({kwos_clock_now_ms(), port, value, 0});
    }
    // A busy interface keeps a poller waiting: let virtual time pass so a
    // busy poll on the virtual clock comes to an end.
    if (advance && clockInstalled()) kwos_sim_clock_advance(1);
    return value;
}

void ioportWrite(uint16_t port, uint8_t value) noexcept {
    Bus &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    uint32_t now = kwos_clock_now_ms();
    bus.log.push_back({now, port, value, 1});
    bool isStatus = false;
    Mpu401 *d = find(bus, port, isStatus);
    if (!d) return;
    if (isStatus) {
        if (value == 0xFF) {
            // A reset in UART mode brings the interface back to its normal
            // mode but is not acknowledged.
            d->ackPending = !d->uart && !(d->flags & KWOS_SIM_MPU_NO_RESET_ACK);
            // Cleared only after the line above has looked at it; the other way round, a reset in
            // UART mode would be acknowledged.
            d->uart = false;
        } else if (value == 0x3F) {
            d->uart = true;
            d->ackPending = !(d->flags & KWOS_SIM_MPU_NO_UART_ACK);
        }
    } else if (d->busyMs > 0) {
        // Each data byte restarts the hold from its own time, even during a hold.
        d->busy = true;
        d->busyUntil = now + d->busyMs;
    }
}

// The bus in place of the machine's ports: access is always granted.
class SimPorts final : public IoportBackend {
  public:
    int32_t request(uint16_t, uint32_t) override { return 0; }
    uint8_t read(uint16_t port) override { return ioportRead(port); }
    void write(uint16_t port, uint8_t value) override { ioportWrite(port, value); }
};

SimPorts &simPorts() {
    static auto *ports = new SimPorts;
    return *ports;
}

}  // namespace
}  // namespace kw::os::sim

using kw::os::sim::theBus;

extern "C" {

void kwos_sim_ioport_install(void) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.devices.clear();
    bus.log.clear();
    kwos_backend_ioport(&kw::os::sim::simPorts());
}

// The log is kept, so a test can still read it after uninstalling.
void kwos_sim_ioport_uninstall(void) noexcept {
    kwos_backend_ioport(nullptr);
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.devices.clear();
}

void kwos_sim_mpu401_add(uint16_t base, uint32_t flags) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.devices.push_back({base, flags});
    bus.devices.back().uart = (flags & KWOS_SIM_MPU_IN_UART) != 0;
}

// Returns 0 both for a device in its normal mode and for a base without a device.
int32_t kwos_sim_mpu401_uart(uint16_t base) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (const auto &d : bus.devices)
        if (d.base == base) return d.uart ? 1 : 0;
    return 0;
}

void kwos_sim_mpu401_remove(uint16_t base) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    std::erase_if(bus.devices, [&](const kw::os::sim::Mpu401 &d) { return d.base == base; });
}

void kwos_sim_mpu401_busy(uint16_t base, uint32_t ms) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (auto &d : bus.devices) {
        if (d.base != base) continue;
        d.busyMs = ms;
        // An endless hold starts at once, a finite one with the next data byte. A running hold is
        // dropped because stillBusy works out the byte's time from busyMs, which has just changed.
        if (ms == kw::os::sim::kForever) {
            d.busy = true;
        } else {
            d.busy = false;
        }
    }
}

size_t kwos_sim_ioport_log(kwos_sim_port_access *out, size_t max) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    for (size_t i = 0; out && i < max && i < bus.log.size(); ++i) out[i] = bus.log[i];
    return bus.log.size();
}

void kwos_sim_ioport_clear_log(void) noexcept {
    auto &bus = theBus();
    std::lock_guard<std::mutex> guard(bus.lock);
    bus.log.clear();
}

}  // extern "C"
