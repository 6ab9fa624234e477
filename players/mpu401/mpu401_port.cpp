#include "mpu401/mpu401_port.h"

#include "kwos/ioport.h"
#include "kwos/thread.h"
#include "text/arg_parse.h"

namespace kw::play {
namespace {

constexpr uint8_t kResetCommand = 0xFF;
constexpr uint8_t kUartCommand = 0x3F;
constexpr uint8_t kAcknowledge = 0xFE;
constexpr uint8_t kBusy = 0x40;
constexpr uint32_t kProbeStepMs = 50;
constexpr uint32_t kBusyTimeoutMs = 10;

int hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

Mpu401Port parseMpu401Argument(const char *argument) noexcept {
    Mpu401Port port;
    if (!argument) return port;
    const char *p = argument;
    while (isSpace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexDigit(p[2]) >= 0) p += 2;
    const char *digits = p;
    uint64_t value = 0;
    bool tooLarge = false;
    for (int d; (d = hexDigit(*p)) >= 0; ++p) {
        if (!tooLarge) {
            value = value * 16 + static_cast<uint64_t>(d);
            tooLarge = value > 0xFFFFFFFFu;
        }
    }
    const char *after = p;
    if (p == digits) {
        after = argument;  // nothing read: the separator test looks at the start
        value = 0;
    } else if (tooLarge) {
        value = 0xFFFFFFFFu;
    } else if (negative) {
        value = static_cast<uint32_t>(0u - static_cast<uint32_t>(value));
    }
    port.base = static_cast<uint32_t>(value);
    if (*after == ':' || *after == '/') {
        const int32_t delay = parseSignedDecimal(after + 1);
        port.delay = delay < 0 ? 0 : delay;
    }
    return port;
}

bool probeMpu401(uint16_t base) noexcept {
    const auto command = static_cast<uint16_t>(base + 1);
    // The answer does not matter: ports that cannot be reached read as an
    // empty bus and the probe finds nothing.
    (void)kwos_ioport_request(base, 2);
    kwos_ioport_write(command, kResetCommand);
    kwos_sleep_ms(kProbeStepMs);
    if (kwos_ioport_read(base) != kAcknowledge) {
        // An interface in UART mode (left so by an earlier run) takes the
        // reset back to its normal mode without acknowledging it; only a
        // second reset is acknowledged.
        kwos_ioport_write(command, kResetCommand);
        kwos_sleep_ms(kProbeStepMs);
        if (kwos_ioport_read(base) != kAcknowledge) return false;
    }
    kwos_sleep_ms(kProbeStepMs);
    kwos_ioport_write(command, kUartCommand);
    kwos_sleep_ms(kProbeStepMs);
    if (kwos_ioport_read(base) != kAcknowledge) return false;
    kwos_sleep_ms(kProbeStepMs);
    return true;
}

void writeMpu401Byte(const Mpu401Port &port, uint8_t byte, uint32_t (*readTimer)(void *),
                     void *timer) noexcept {
    const auto data = static_cast<uint16_t>(port.base);
    const auto status = static_cast<uint16_t>(data + 1);
    const uint32_t deadline = readTimer(timer) + kBusyTimeoutMs;
    // A busy interface is polled, not slept on: it takes the byte within
    // microseconds, and a stuck one is given up on after 10 ms.
    while ((kwos_ioport_read(status) & kBusy) && readTimer(timer) < deadline) {
    }
    kwos_ioport_write(data, byte);
    for (int32_t i = 0; i < port.delay; ++i) (void)kwos_ioport_read(data);
}

}  // namespace kw::play
