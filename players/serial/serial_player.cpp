// kwplay_serial: the song as raw MIDI bytes to serial devices, timed by the
// timer device.
#include <cstring>
#include <string>

#include "common/player.h"
#include "common/timer_output.h"
#include "kwos/serial.h"
#include "kwplay.h"
#include "serial/serial_argument.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for Serial port v.0.02");

namespace kw::play {
namespace {

constexpr uint32_t kMaxOutputs = 256;

struct Device {
    int32_t handle = -1;
    std::string argument;  // as given, for the information text
};

class SerialOutput final : public TimerOutput {
  public:
    // Status byte alone, then the data bytes in one write; no pacing.
    void send(uint32_t output, uint8_t status, const uint8_t *data,
              uint32_t length) noexcept override {
        if (output >= kMaxOutputs) return;
        const int32_t handle = devices[output].handle;
        kwos_serial_write(handle, &status, 1, nullptr);
        if (length) kwos_serial_write(handle, data, length, nullptr);
    }

    Device devices[kMaxOutputs];
};

SerialOutput serialOutput;

void closeDevices() noexcept {
    uint32_t count = playState.outputCount.load();
    for (uint32_t i = 0; i < count && i < kMaxOutputs; ++i) {
        kwos_serial_close(serialOutput.devices[i].handle);
        serialOutput.devices[i].handle = -1;
    }
    playState.outputCount.store(0);
}

// Opens one argument's device and sets its rate; 0 or the failing code with
// its message.  On success the device is the table's next entry.
int32_t openDevice(const char *argument, uint32_t entry, InfoText &info) noexcept {
    const SerialArgument parsed = parseSerialArgument(argument);
    int32_t handle = -1;
    if (int32_t rc = kwos_serial_open(parsed.name, &handle)) {
        info.error("Unable to open device.");
        return rc;
    }
    if (parsed.hasRate) {
        if (int32_t rc = kwos_serial_set_bitrate(handle, static_cast<uint32_t>(parsed.rate))) {
            info.error("Unable to set baud rate.");
            kwos_serial_close(handle);
            return rc;
        }
    }
    Device &device = serialOutput.devices[entry];
    device.handle = handle;
    try {
        device.argument = argument;
    } catch (...) {
        device.argument.clear();
    }
    return 0;
}

}  // namespace

Output &playerOutput() noexcept { return serialOutput; }

}  // namespace kw::play

using namespace kw::play;

extern "C" {

int32_t PlayInit(char *const *args, const uint8_t *resetMessage, char *infoBuffer,
                 int32_t infoSize) noexcept {
    setResetMessage(resetMessage);
    InfoText info(infoBuffer, infoSize);
    if (int32_t rc = serialOutput.openTimer(info)) return rc;
    if (args && args[0]) {
        // Devices of an earlier PlayInit that was not cleaned up would
        // otherwise stay open for good.
        closeDevices();
        for (uint32_t i = 0; args[i] && playState.outputCount.load() < kMaxOutputs; ++i) {
            const uint32_t entry = playState.outputCount.load();
            if (int32_t rc = openDevice(args[i], entry, info)) {
                serialOutput.closeTimer();
                return rc;
            }
            playState.outputCount.store(entry + 1);
        }
    }
    const uint32_t count = playState.outputCount.load();
    if (count == 0) {
        info.error("No devices specified.");
        serialOutput.closeTimer();
        return 1;
    }
    info.line("\n");
    for (uint32_t i = 0; i < count; ++i)
        info.linef("      Port %u: %s\n", i + 1, serialOutput.devices[i].argument.c_str());
    return 0;
}

int32_t PlayCleanup(void) noexcept {
    endPlayback();
    closeDevices();
    serialOutput.closeTimer();
    return 0;
}

}  // extern "C"
