// The MIDI input service behind kwos/midi_input.h: one object per open input,
// from the backend in force: Linux, or one a test installed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kwos/midi_input.h"

namespace kw::os {

class MidiInput {
  public:
    virtual ~MidiInput() = default;
    // As kwos_midi_input_read; `bytes` and `piece` are valid, `size` > 0.
    virtual int32_t read(uint8_t *bytes, uint32_t size, uint32_t timeoutMs,
                         kwos_midi_input_piece &piece) = 0;
    virtual std::string source() const = 0;
};

// What opens the inputs: 0 and the new input, or an errno value.
class MidiInputBackend {
  public:
    virtual ~MidiInputBackend() = default;
    virtual int32_t openSerial(const char *path, uint32_t bitsPerSecond,
                               std::unique_ptr<MidiInput> &out) = 0;
    virtual int32_t openSequencer(const char *port, std::unique_ptr<MidiInput> &out) = 0;
};

// The Linux backends.  0 and the new input, or an errno value.
int32_t openSerialInput(const char *path, uint32_t bitsPerSecond, std::unique_ptr<MidiInput> &out);
int32_t openSequencerInput(const char *port, std::unique_ptr<MidiInput> &out);
// Both, as the backend kept for the process.
MidiInputBackend &linuxMidiInputs();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::MidiInputBackend *kwos_backend_midi_input(
    kw::os::MidiInputBackend *backend) noexcept;
