// kwplay_mpu401: the song to MPU-401 interfaces in UART mode, timed by the
// timer device.
#include <algorithm>

#include "common/player.h"
#include "common/timer_output.h"
#include "kwos/thread.h"
#include "kwplay.h"
#include "mpu401/mpu401_port.h"
#include "text/info_text.h"

KW_DESCRIPTION("KW MIDI Player for MPU-401 v.0.02");

namespace kw::play {
namespace {

constexpr uint32_t kMaxOutputs = 256;
constexpr uint32_t kPauseBeforeWalkMs = 200;

class Mpu401Output final : public TimerOutput {
  public:
    void send(uint32_t output, uint8_t status, const uint8_t *data,
              uint32_t length) noexcept override {
        if (output >= kMaxOutputs) return;
        const Mpu401Port &port = ports[output];
        writeMpu401Byte(port, status, &Mpu401Output::timerOf, this);
        for (uint32_t i = 0; i < length; ++i)
            writeMpu401Byte(port, data[i], &Mpu401Output::timerOf, this);
    }

    // Before the timed walk the player only pauses, as long as probing an
    // interface takes.  The interfaces are not probed again: PlayInit left
    // them in UART mode, and a reset there would be taken without an answer
    // and leave the interface in its normal mode for the whole song.  The
    // base time is taken after the pause, so no event moves against another.
    void beforeWalk() noexcept override { kwos_sleep_ms(kPauseBeforeWalkMs); }

    Mpu401Port ports[kMaxOutputs];

  private:
    static uint32_t timerOf(void *self) noexcept {
        return static_cast<Mpu401Output *>(self)->readTimer();
    }
};

Mpu401Output mpuOutput;

}  // namespace

Output &playerOutput() noexcept { return mpuOutput; }

}  // namespace kw::play

using namespace kw::play;

extern "C" {

int32_t PlayInit(char *const *args, const uint8_t *resetMessage, char *infoBuffer,
                 int32_t infoSize) noexcept {
    setResetMessage(resetMessage);
    InfoText info(infoBuffer, infoSize);
    if (int32_t rc = mpuOutput.openTimer(info)) return rc;
    if (args && args[0]) {
        uint32_t count = 0;
        for (uint32_t i = 0; args[i] && count < kMaxOutputs; ++i) {
            const Mpu401Port port = parseMpu401Argument(args[i]);
            // An interface that does not answer is left out without a word.
            if (probeMpu401(static_cast<uint16_t>(port.base))) mpuOutput.ports[count++] = port;
        }
        playState.outputCount.store(count);
    }
    const uint32_t count = playState.outputCount.load();
    if (count == 0) {
        info.error("No ports specified.");
        mpuOutput.closeTimer();
        return 1;
    }
    info.line("\n");
    for (uint32_t i = 0; i < count; ++i)
        info.linef("      Port %u: 0x%X, delay: %d\n", i + 1, mpuOutput.ports[i].base,
                   mpuOutput.ports[i].delay);
    return 0;
}

int32_t PlayCleanup(void) noexcept {
    endPlayback();
    // The interfaces stay in UART mode.
    mpuOutput.closeTimer();
    return 0;
}

}  // extern "C"
