/*
 * Sorts one message by the high half of its status byte and hands it to the matching synthesizer
 * call. Channel messages with too few data bytes are dropped, and the results of the calls are not
 * looked at.
 */
#include "synth/synth_messages.h"

namespace kw::play {

void applyMessage(fluid_synth_t *synth, int firstChannel, uint8_t status, const uint8_t *data,
                  uint32_t length) noexcept {
    // With firstChannel 32, status 0x93 addresses channel 35.
    const int channel = firstChannel + (status & 0x0F);
    const int a = length > 0 ? data[0] & 0x7F : 0;
    const int b = length > 1 ? data[1] & 0x7F : 0;
    switch (status & 0xF0) {
        case 0x80:
            if (length >= 2) fluid_synth_noteoff(synth, channel, a);
            break;
        case 0x90:
            // Velocity 0 is a note off.
            if (length >= 2) fluid_synth_noteon(synth, channel, a, b);
            break;
        case 0xA0:
            if (length >= 2) fluid_synth_key_pressure(synth, channel, a, b);
            break;
        case 0xB0:
            if (length >= 2) fluid_synth_cc(synth, channel, a, b);
            break;
        case 0xC0:
            if (length >= 1) fluid_synth_program_change(synth, channel, a);
            break;
        case 0xD0:
            if (length >= 1) fluid_synth_channel_pressure(synth, channel, a);
            break;
        case 0xE0:
            // The low seven bits come first: data 0x00, 0x40 gives 64 << 7 = 8192, the centre
            // position.
            if (length >= 2) fluid_synth_pitch_bend(synth, channel, a | (b << 7));
            break;
        default:
            // Other statuses from 0xF1 up also land here and are ignored.
            if (status == 0xF0 && length > 0) {
                // The synthesizer takes the bytes between F0 and F7.
                const uint32_t body = data[length - 1] == 0xF7 ? length - 1 : length;
                // A lone F7 leaves an empty body, so nothing is sent.
                if (body > 0)
                    fluid_synth_sysex(synth, reinterpret_cast<const char *>(data),
                                      static_cast<int>(body), nullptr, nullptr, nullptr, 0);
            }
            break;
    }
}

}  // namespace kw::play
