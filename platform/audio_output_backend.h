// The audio output service behind kwos/audio_output.h: one object per open
// device, from the backend in force: Linux, or one a test installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kwos/audio_output.h"

namespace kw::os {

class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    virtual kwos_audio_format format() const = 0;
    // As kwos_audio_write; `count` > 0.  Only one thread writes.
    virtual int32_t write(const float *frames, uint32_t count) = 0;
    // Any thread, while another writes.
    virtual uint64_t played() const = 0;
    virtual uint64_t written() const = 0;
    virtual uint32_t underruns() const = 0;
    virtual int32_t finish(bool drain) = 0;
    // Completes the output; the object is destroyed after it.
    virtual int32_t close() = 0;
};

// The Linux backends.  0 and the new output, or an errno value.
int32_t openAlsaOutput(const char *device, uint32_t rate, uint32_t latencyMs,
                       std::unique_ptr<AudioOutput> &out);
int32_t openFileOutput(const char *path, bool flac, uint32_t rate,
                       std::unique_ptr<AudioOutput> &out);
std::vector<kwos_audio_device> listAlsaOutputs();

// What opens, probes and lists the devices.
class AudioBackend {
  public:
    virtual ~AudioBackend() = default;
    // As kwos_audio_open: 0 and the new output, or an errno value.
    virtual int32_t open(const char *device, uint32_t rate, uint32_t latencyMs,
                         std::unique_ptr<AudioOutput> &out) = 0;
    // As kwos_audio_probe and kwos_audio_list.
    virtual int32_t probe(const char *device) = 0;
    virtual std::vector<kwos_audio_device> list() = 0;
};

// The Linux backends (ALSA; "wav:PATH" and "flac:PATH" name sound files),
// kept for the process.
AudioBackend &linuxAudio();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::AudioBackend *kwos_backend_audio(kw::os::AudioBackend *backend) noexcept;
