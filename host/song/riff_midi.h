// Standard MIDI Files wrapped in a RIFF form of type RMID (".rmi" files): the
// form's "data" chunk holds the MIDI file byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kw::host {

struct RiffMidi {
    bool wrapped = false;      // the file is a RIFF form (and it holds a data chunk)
    uint32_t dataOffset = 0;   // where the data chunk's bytes start in the file
    uint32_t dataLength = 0;   // its bytes that are in the file: the MIDI file
    uint32_t dataClaimed = 0;  // its length field
};

// Looks for a RIFF RMID form in `bytes`.  A file that does not start with
// "RIFF" is no RIFF form: `out.wrapped` stays false and the result is true.
// A RIFF form that holds no MIDI file (another form type, no data chunk, a
// data chunk running past the end of the file) gives false with the reason
// in `error`.  With `takeCutData`, a data chunk running past the end of the
// file is taken with the bytes that are there instead.
bool findRiffMidi(const uint8_t *bytes, size_t length, bool takeCutData, RiffMidi &out,
                  std::string &error);

}  // namespace kw::host
