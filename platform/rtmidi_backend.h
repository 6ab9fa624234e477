// The RTMIDI service behind kwos/rtmidi.h: one backend at a time (the ALSA
// sequencer, or the model a test installs), plus the timer both share.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "kwos/rtmidi.h"

namespace kw::os {

class RtmidiBackend {
  public:
    virtual ~RtmidiBackend() = default;
    virtual uint32_t version(uint32_t *version) = 0;
    virtual uint32_t classCount(uint32_t *count) = 0;
    virtual uint32_t classList(uint32_t count, kwos_rtmidi_class_info *classes) = 0;
    virtual uint32_t instanceCount(uint32_t *count) = 0;
    virtual uint32_t instanceList(uint32_t count, kwos_rtmidi_instance_info *instances) = 0;
    virtual uint32_t instanceName(uint32_t instance, char *name) = 0;
    virtual uint32_t instancePort(uint32_t instance, kwos_rtmidi_port_info *info) = 0;
    virtual uint32_t enable(uint32_t instance, uint32_t flag) = 0;
    virtual uint32_t disable(uint32_t instance, uint32_t flag) = 0;
    virtual uint32_t create(uint32_t classNumber, uint32_t *instance, const char *name) = 0;
    virtual uint32_t remove(uint32_t instance) = 0;
    virtual uint32_t addLink(uint32_t source, uint32_t destination, uint32_t slot) = 0;
    virtual uint32_t removeLink(uint32_t source, uint32_t destination, uint32_t slot) = 0;
    virtual uint32_t timerSetup() = 0;
    virtual uint32_t timerNow() = 0;
    virtual uint32_t timerControl(uint32_t command) = 0;
    virtual uint32_t wait(uint32_t ms) = 0;
    virtual uint32_t send(const kwos_rtmidi_message *messages, uint32_t count) = 0;
    virtual uint32_t sendSysex(const uint8_t *buffer, uint32_t length) = 0;
};

// The Linux backend, created on first use and kept for the process.
RtmidiBackend &alsaRtmidi();

// Bytes of a message that starts with `status`, as a group send carries it
// (0: not a status byte).
inline uint32_t messageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) return (status & 0xE0) == 0xC0 ? 2 : 3;
    if (status == 0xF1 || status == 0xF3) return 2;
    return status == 0xF2 ? 3 : 1;
}

// A 32-bit millisecond counter that runs on `clock` between start and stop and
// stands still otherwise.  One 64-bit word (running flag, offset or frozen
// value) makes every read consistent without a lock.
class RtmidiTimer {
  public:
    explicit RtmidiTimer(uint32_t (*clock)()) : clock_(clock) {}

    uint32_t now() const {
        uint64_t s = state_.load(std::memory_order_acquire);
        uint32_t value = static_cast<uint32_t>(s);
        return (s >> 32) ? static_cast<uint32_t>(clock_() + value) : value;
    }

    uint32_t control(uint32_t command) {
        std::lock_guard lock(mutex_);
        uint64_t s = state_.load(std::memory_order_relaxed);
        bool running = (s >> 32) != 0;
        if (command == KWOS_RTMIDI_TIMER_START) {
            if (!running) {
                uint32_t offset = static_cast<uint32_t>(static_cast<uint32_t>(s) - clock_());
                state_.store((uint64_t{1} << 32) | offset, std::memory_order_release);
            }
            return KWOS_RTMIDI_OK;
        }
        if (command == KWOS_RTMIDI_TIMER_STOP) {
            if (running) state_.store(now(), std::memory_order_release);
            return KWOS_RTMIDI_OK;
        }
        return KWOS_RTMIDI_E_TIMER_PARAMETER;
    }

    bool running() const { return (state_.load(std::memory_order_acquire) >> 32) != 0; }

  private:
    uint32_t (*clock_)();
    std::mutex mutex_;
    std::atomic<uint64_t> state_{0};
};

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::RtmidiBackend *kwos_backend_rtmidi(kw::os::RtmidiBackend *backend) noexcept;
