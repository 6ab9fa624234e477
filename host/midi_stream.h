// Splits a stream of MIDI bytes, as it comes out of a MIDI cable, into
// messages: running status, system exclusive up to F7, and real-time bytes
// that may stand between the bytes of another message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kw::host {

using MidiBytes = std::vector<uint8_t>;

class MidiStreamParser {
  public:
    // Appends every message completed by these bytes to `out`.  A message cut
    // short by a new status byte is passed on as it stands, and so is a data
    // byte that no status claims, so nothing that arrived goes unseen.
    void feed(const uint8_t *data, size_t length, std::vector<MidiBytes> &out);

  private:
    MidiBytes pending_;
    uint8_t running_ = 0;  // channel status in force, 0 for none
    size_t need_ = 0;      // data bytes the pending message still wants
    bool sysex_ = false;
};

// One message in words, as the monitor prints it.
std::string describeStreamMessage(const MidiBytes &message);

}  // namespace kw::host
