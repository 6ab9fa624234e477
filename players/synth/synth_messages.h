// One MIDI message, as the serial player would send it, applied to the
// synthesizer's channels of one port.
#pragma once

#include <fluidsynth.h>

#include <cstdint>

namespace kw::play {

// `firstChannel`: the port's first channel (port * 16).  `data`/`length`:
// the data bytes after `status`; a System Exclusive message's run through
// its F7.  Messages the synthesizer has no use for are ignored.
void applyMessage(fluid_synth_t *synth, int firstChannel, uint8_t status, const uint8_t *data,
                  uint32_t length) noexcept;

}  // namespace kw::play
