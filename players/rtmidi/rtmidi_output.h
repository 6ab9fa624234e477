// The RTMIDI player's outputs: the table PlayInit fills, and the playback
// steps that hand channel messages to the service in groups of up to 32 per
// output and time.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/player.h"
#include "kwos/rtmidi.h"

namespace kw::play {

constexpr uint32_t kMaxOutputs = 256;

struct RtmidiEntry {
    uint32_t application;  // our instance, source of every message to this output
    uint32_t hardware;     // the instance it leads to
    uint32_t slot;         // of the link between them; always 0
    char name[KWOS_RTMIDI_NAME_SIZE];
    // What is still set up, so that clean-up undoes only that.
    bool enabled;
    bool created;
    bool linked;
};

// Channel messages waiting to go out together: one output, one time.
struct MessageGroup {
    kwos_rtmidi_message records[KWOS_RTMIDI_MAX_GROUP];
    uint32_t count = 0;
    uint32_t output = 0;
    uint32_t time = 0;
};

class RtmidiOutput final : public Output {
public:
    RtmidiEntry table[kMaxOutputs] = {};

    void send(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept override;
    uint32_t readTimer() noexcept override;
    void wait(uint32_t ms) noexcept override;

    void threadBegin() noexcept override;
    void startReset() noexcept override;
    void chase(uint32_t startPos) noexcept override;
    void timedWalk() noexcept override;
    void endReset() noexcept override;
    void threadEnd() noexcept override;

    // Once the service's timer is set up, the time is read from it; before,
    // from a counter of our own that stays 0.
    void useServiceTimer() noexcept { serviceTimer_.store(true); }

private:
    std::atomic<bool> serviceTimer_{false};
    MessageGroup group_;  // the playback thread's only

    bool groupTakes(uint32_t output) const noexcept;
    void add(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept;
    void flush() noexcept;
    void sendSysex(uint32_t output, uint8_t status, const uint8_t *data, uint32_t length) noexcept;
    void groupedControllerReset() noexcept;
};

RtmidiOutput &rtmidiOutput() noexcept;

}  // namespace kw::play
