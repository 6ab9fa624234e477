// The audio output service behind kwos/audio_output.h: one object per open
// device, from the Linux backends or from the simulation a test installed.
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

// The simulation: whether it is installed, and a device on the virtual clock.
bool simAudioInstalled() noexcept;
int32_t openSimAudio(const std::string &opened, uint32_t rate, std::unique_ptr<AudioOutput> &out);
int32_t probeSimAudio() noexcept;

}  // namespace kw::os
