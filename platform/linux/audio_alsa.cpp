// The ALSA PCM backend of the audio output service: interleaved stereo,
// signed 16 bits, non-blocking writes that wait on the device's poll
// descriptors with a time limit, so a device that has gone never hangs the
// writer.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "audio_output_backend.h"

namespace kw::os {
namespace {

// A device that takes no frame for this long has stopped.
constexpr int kStallMs = 2000;

int16_t toSample(float value) {
    const float scaled = std::clamp(value, -1.0f, 1.0f) * 32767.0f;
    return static_cast<int16_t>(std::lrintf(scaled));
}

class AlsaOutput final : public AudioOutput {
  public:
    AlsaOutput(snd_pcm_t *pcm, kwos_audio_format format) : pcm_(pcm), format_(format) {}
    ~AlsaOutput() override {
        if (pcm_) snd_pcm_close(pcm_);
    }

    kwos_audio_format format() const override { return format_; }

    int32_t write(const float *frames, uint32_t count) override {
        samples_.resize(static_cast<size_t>(count) * 2);
        for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = toSample(frames[i]);
        const int16_t *next = samples_.data();
        uint32_t left = count;
        while (left > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, next, left);
            if (n >= 0) {
                next += 2 * n;
                left -= static_cast<uint32_t>(n);
                written_.fetch_add(static_cast<uint64_t>(n));
                continue;
            }
            if (n == -EAGAIN) {
                int r = snd_pcm_wait(pcm_, kStallMs);
                if (r == 0) return ETIMEDOUT;
                if (r < 0 && recover(r)) return static_cast<int32_t>(-r);
                continue;
            }
            if (recover(static_cast<int>(n))) return static_cast<int32_t>(-n);
        }
        updatePlayed();
        return 0;
    }

    uint64_t played() const override { return played_.load(); }
    uint64_t written() const override { return written_.load(); }
    uint32_t underruns() const override { return underruns_.load(); }

    int32_t finish(bool drain) override {
        snd_pcm_state_t state = snd_pcm_state(pcm_);
        if (drain && state == SND_PCM_STATE_PREPARED && queued() > 0) snd_pcm_start(pcm_);
        if (drain) {
            // Waits as long as the buffer takes to play out, and a little more.
            const auto limit = std::chrono::steady_clock::now() +
                               std::chrono::milliseconds(kStallMs) +
                               std::chrono::milliseconds(1000ull * format_.buffer_frames /
                                                         std::max(1u, format_.rate));
            while (snd_pcm_state(pcm_) == SND_PCM_STATE_RUNNING && queued() > 0 &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Frames never played are no longer counted as written.
        const uint64_t lost = queued();
        written_.fetch_sub(std::min(lost, written_.load()));
        snd_pcm_drop(pcm_);
        played_.store(written_.load());
        int rc = snd_pcm_prepare(pcm_);
        return rc < 0 ? -rc : 0;
    }

    int32_t close() override {
        int rc = snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return rc < 0 ? -rc : 0;
    }

  private:
    // Frames in the buffer not yet played (0 when the device cannot say).
    uint64_t queued() {
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
        return static_cast<uint64_t>(delay);
    }

    void updatePlayed() {
        const uint64_t written = written_.load();
        played_.store(written - std::min(queued(), written));
    }

    // 0 when the stream runs again after `error`, else nonzero.
    int recover(int error) {
        if (error == -EPIPE) {
            underruns_.fetch_add(1);
            return snd_pcm_prepare(pcm_) < 0 ? 1 : 0;
        }
        if (error == -ESTRPIPE) {
            int rc;
            while ((rc = snd_pcm_resume(pcm_)) == -EAGAIN)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (rc < 0) rc = snd_pcm_prepare(pcm_);
            return rc < 0 ? 1 : 0;
        }
        if (error == -EBADFD && snd_pcm_state(pcm_) == SND_PCM_STATE_SETUP)
            return snd_pcm_prepare(pcm_) < 0 ? 1 : 0;
        return 1;
    }

    snd_pcm_t *pcm_;
    kwos_audio_format format_;
    std::vector<int16_t> samples_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> played_{0};
    std::atomic<uint32_t> underruns_{0};
};

// ALSA's own messages would go to standard error; the codes say enough.
void silentAlsa(const char *, int, const char *, int, const char *, ...) {}

}  // namespace

int32_t openAlsaOutput(const char *device, uint32_t rate, uint32_t latencyMs,
                       std::unique_ptr<AudioOutput> &out) {
    snd_lib_error_set_handler(silentAlsa);
    snd_pcm_t *pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) return -rc;
    // Resampled by ALSA's plug layer where the device cannot take the rate.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 2, rate, 1,
                            std::max(10u, latencyMs) * 1000u);
    if (rc < 0) {
        snd_pcm_close(pcm);
        return -rc;
    }
    snd_pcm_uframes_t buffer = 0, period = 0;
    snd_pcm_get_params(pcm, &buffer, &period);
    kwos_audio_format format{rate, static_cast<uint32_t>(period), static_cast<uint32_t>(buffer), 0};
    out = std::make_unique<AlsaOutput>(pcm, format);
    return 0;
}

std::vector<kwos_audio_device> listAlsaOutputs() {
    std::vector<kwos_audio_device> list;
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return list;
    for (void **h = hints; *h; ++h) {
        char *name = snd_device_name_get_hint(*h, "NAME");
        char *desc = snd_device_name_get_hint(*h, "DESC");
        char *ioid = snd_device_name_get_hint(*h, "IOID");
        // Hints without IOID serve both directions.
        if (name && std::strcmp(name, "null") != 0 && (!ioid || std::strcmp(ioid, "Output") == 0)) {
            kwos_audio_device d{};
            std::snprintf(d.name, sizeof d.name, "%s", name);
            std::snprintf(d.description, sizeof d.description, "%s", desc ? desc : "");
            for (char &c : d.description)
                if (c == '\n') c = ' ';
            list.push_back(d);
        }
        free(name);
        free(desc);
        free(ioid);
    }
    snd_device_name_free_hint(hints);
    return list;
}

}  // namespace kw::os
