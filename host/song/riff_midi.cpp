#include "riff_midi.h"

#include <cstring>

#include "words/event_words.h"

namespace kw::host {

namespace {

uint32_t readLe32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool findRiffMidi(const uint8_t *bytes, size_t length, bool takeCutData, RiffMidi &out,
                  std::string &error) {
    out = RiffMidi{};
    if (length < 4 || std::memcmp(bytes, "RIFF", 4) != 0) return true;
    if (length > UINT32_MAX) {
        error = "file too large (4 GiB or more)";
        return false;
    }
    if (length < 12) {
        error = "RIFF file cut off before its form type";
        return false;
    }
    if (std::memcmp(bytes + 8, "RMID", 4) != 0) {
        error = "RIFF file of type '" + escapedText(bytes + 8, 4) +
                "', not RMID (a RIFF MIDI file); it holds no MIDI data";
        return false;
    }
    // The form's own size is not trusted (writers get it wrong): the chunks
    // are walked up to the end of the file.  Offsets are 64-bit, so no
    // length field can wrap them.
    uint64_t off = 12;
    while (off + 8 <= length) {
        const uint8_t *c = bytes + off;
        uint32_t size = readLe32(c + 4);
        uint64_t dataAt = off + 8;
        if (std::memcmp(c, "data", 4) == 0) {
            uint64_t present = length - dataAt;
            if (size > present) {
                if (!takeCutData) {
                    error = "RIFF MIDI file whose data chunk at offset " + std::to_string(off) +
                            " claims " + std::to_string(size) + " bytes; the file holds " +
                            std::to_string(present) +
                            " of them ('kwhost write --repair' reads what is there)";
                    return false;
                }
            } else {
                present = size;
            }
            out.wrapped = true;
            out.dataOffset = static_cast<uint32_t>(dataAt);
            out.dataLength = static_cast<uint32_t>(present);
            out.dataClaimed = size;
            return true;
        }
        // A chunk of odd length is followed by a pad byte.
        off = dataAt + size + (size & 1u);
    }
    error = "RIFF MIDI file without a data chunk; it holds no MIDI data";
    return false;
}

}  // namespace kw::host
