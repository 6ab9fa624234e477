// The virtual audio device for tests: keeps every frame written; frames
// count as played as the OS layer's clock moves on, and a full buffer waits
// on that clock (at once on the virtual clock).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audio_output_backend.h"
#include "kwos/clock.h"
#include "kwos_sim.h"

namespace kw::os {
namespace {

// Simulates playback by arithmetic on the clock: a stream's position is the time since its start
// multiplied by its rate. Opening creates a SimAudio, whose write appends to the capture in the
// shared device and then waits until the backlog fits the buffer. The kwos_sim_audio functions set
// up failures and read the capture through that same device, under its mutex. Installing resets
// the failure settings, so a test sets them afterwards.
struct Device {
    std::mutex mutex;
    uint32_t bufferFrames = 4096;
    int32_t failOpen = 0;
    uint64_t failAfter = 0;
    int32_t failCode = 0;
    std::string opened;
    std::vector<float> frames;  // of the last device opened
};

Device device;

class SimAudio final : public AudioOutput {
  public:
    SimAudio(uint32_t rate, uint32_t buffer) : rate_(rate), buffer_(buffer) {
        startMs_ = kwos_clock_now_ms();
    }

    kwos_audio_format format() const override { return {rate_, 64, buffer_, 0}; }

    int32_t write(const float *frames, uint32_t count) override {
        {
            // Refuses the write as a whole, before anything is stored. With failAfter 100 and 64
            // frames written, 36 more pass and 37 fail.
            std::lock_guard lock(device.mutex);
            if (device.failCode && written_.load() + count > device.failAfter)
                return device.failCode;
        }
        // The first write, or the first after finish, anchors the clock here, so idle time before
        // it does not count as playback.
        if (!running_) {
            running_ = true;
            startMs_ = kwos_clock_now_ms();
            startFrame_ = written_.load();
        } else if (clockFrames() > written_.load()) {
            // The writer came too late: the device ran dry and starts over.
            underruns_.fetch_add(1);
            // Without a new anchor the clock would stay ahead and later writes would count as
            // underruns too. At 48000 Hz, 480 frames written and 20 ms gone give position 960,
            // past the end.
            startMs_ = kwos_clock_now_ms();
            startFrame_ = written_.load();
        }
        {
            std::lock_guard lock(device.mutex);
            // Each frame is two floats; count is widened first so that doubling cannot wrap in 32
            // bits. The lock ends with this block, so the capture can be read while the writer
            // waits.
            device.frames.insert(device.frames.end(), frames, frames + 2 * size_t{count});
        }
        written_.fetch_add(count);
        // Waits until the buffer has room for nothing more than it holds.
        while (written_.load() > clockFrames() + buffer_) {
            const uint64_t excess = written_.load() - clockFrames() - buffer_;
            // Rounds up to whole milliseconds: 100 excess frames at 48000 Hz wait 3 ms, which
            // plays 144, while 2 ms would play only 96.
            kwos_clock_wait_ms(static_cast<uint32_t>((excess * 1000 + rate_ - 1) / rate_));
        }
        updatePlayed();
        return 0;
    }

    // A snapshot taken at the end of a successful write or in finish; it does not move with the
    // clock in between.
    uint64_t played() const override { return played_.load(); }
    uint64_t written() const override { return written_.load(); }
    uint32_t underruns() const override { return underruns_.load(); }

    int32_t finish(bool drain) override {
        if (drain && running_ && written_.load() > clockFrames()) {
            const uint64_t left = written_.load() - clockFrames();
            kwos_clock_wait_ms(static_cast<uint32_t>((left * 1000 + rate_ - 1) / rate_));
        }
        updatePlayed();
        // Makes the next write anchor the clock again, so the pause is not taken for an underrun.
        running_ = false;
        return 0;
    }

    int32_t close() override { return 0; }

  private:
    // Frames the clock has moved the device through since it (re)started.
    uint64_t clockFrames() const {
        // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to
        // 0x10 is 32 ms.
        const uint32_t elapsed = kwos_clock_now_ms() - startMs_;
        return startFrame_ + uint64_t{elapsed} * rate_ / 1000;
    }
    // The clock may run past the data, so the count is capped at what was written.
    void updatePlayed() { played_.store(std::min(written_.load(), clockFrames())); }

    uint32_t rate_;
    uint32_t buffer_;
    // This flag and the two start values are plain fields used by write and finish, so those calls
    // must not overlap. The atomic counters below can be read from other threads.
    bool running_ = false;
    uint32_t startMs_ = 0;
    uint64_t startFrame_ = 0;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> played_{0};
    std::atomic<uint32_t> underruns_{0};
};

int32_t openSimAudio(const std::string &opened, uint32_t rate, std::unique_ptr<AudioOutput> &out) {
    std::lock_guard lock(device.mutex);
    device.opened = opened;
    // An injected failure is used up by one open. The attempt is still recorded in opened, but the
    // earlier capture and out stay untouched.
    if (int32_t rc = device.failOpen) {
        device.failOpen = 0;
        return rc;
    }
    device.frames.clear();
    out = std::make_unique<SimAudio>(rate, device.bufferFrames);
    return 0;
}

// Every name, files included, opens the one virtual device.
class SimAudioBackend final : public AudioBackend {
  public:
    int32_t open(const char *name, uint32_t rate, uint32_t latencyMs,
                 std::unique_ptr<AudioOutput> &out) override {
        // The latency is only recorded in this text; the buffer size comes from the install call.
        return openSimAudio(
            std::string(name) + ' ' + std::to_string(rate) + ' ' + std::to_string(latencyMs), rate,
            out);
    }

    int32_t probe(const char *) override {
        std::lock_guard lock(device.mutex);
        // Reports the pending failure without clearing it, so the next open still fails.
        return device.failOpen;
    }

    std::vector<kwos_audio_device> list() override {
        kwos_audio_device sim{};
        std::snprintf(sim.name, sizeof sim.name, "sim");
        std::snprintf(sim.description, sizeof sim.description, "simulated audio device");
        return {sim};
    }
};

SimAudioBackend &simAudio() {
    // Never deleted, so the reference stays valid even during process exit.
    static auto *audio = new SimAudioBackend;
    return *audio;
}

}  // namespace
}  // namespace kw::os

using kw::os::device;

extern "C" {

void kwos_sim_audio_install(uint32_t buffer_frames) noexcept {
    std::lock_guard lock(device.mutex);
    device.bufferFrames = buffer_frames ? buffer_frames : 4096;
    device.failOpen = 0;
    device.failAfter = 0;
    device.failCode = 0;
    device.opened.clear();
    device.frames.clear();
    kwos_backend_audio(&kw::os::simAudio());
}

void kwos_sim_audio_uninstall(void) noexcept {
    // The Linux backend returns first, and only then is the capture dropped.
    kwos_backend_audio(nullptr);
    std::lock_guard lock(device.mutex);
    device.frames.clear();
    device.frames.shrink_to_fit();
    device.failOpen = 0;
    device.failCode = 0;
}

uint64_t kwos_sim_audio_frames(uint64_t from, float *out, uint64_t max) noexcept {
    std::lock_guard lock(device.mutex);
    const uint64_t total = device.frames.size() / 2;
    if (out && from < total) {
        // The test above keeps the subtraction from wrapping. With 100 frames held, from 90 and
        // max 64 copy 10 frames, or 20 floats.
        const uint64_t n = std::min(max, total - from);
        std::memcpy(out, device.frames.data() + 2 * from, n * 2 * sizeof(float));
    }
    return total;
}

void kwos_sim_audio_fail_open(int32_t code) noexcept {
    std::lock_guard lock(device.mutex);
    device.failOpen = code;
}

void kwos_sim_audio_fail_after(uint64_t frames, int32_t code) noexcept {
    std::lock_guard lock(device.mutex);
    device.failAfter = frames;
    device.failCode = code;
}

uint32_t kwos_sim_audio_opened(char *text, uint32_t size) noexcept {
    std::lock_guard lock(device.mutex);
    if (text && size) std::snprintf(text, size, "%s", device.opened.c_str());
    return static_cast<uint32_t>(device.opened.size());
}

}  // extern "C"
