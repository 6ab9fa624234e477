// The MIDI input service behind kwos/midi_input.h: one object per open input,
// from the Linux backends or from the simulation a test installed.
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

// The Linux backends.  0 and the new input, or an errno value.
int32_t openSerialInput(const char *path, uint32_t bitsPerSecond, std::unique_ptr<MidiInput> &out);
int32_t openSequencerInput(const char *port, std::unique_ptr<MidiInput> &out);

// The simulation: whether it is installed, and an input on its script.
// `opened` says what was asked for ("serial PATH RATE", "sequencer PORT"),
// `source` names it as the input's source.
bool simMidiInputInstalled() noexcept;
int32_t openSimMidiInput(const std::string &opened, const std::string &source,
                         std::unique_ptr<MidiInput> &out);

}  // namespace kw::os
