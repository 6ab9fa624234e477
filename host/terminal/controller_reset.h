// The controller reset that the real-time players send at the start and at
// the end of a song (reset all controllers and all sound off on each of the
// 16 channels: 32 messages), recognised in the stream the monitor reads so
// that it is shown as one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi_stream.h"

namespace kw::host {

// What the monitor shows: one message, or a whole controller reset.
struct MonitorItem {
    int32_t pos = 0;             // the player's position when it was read
    MidiBytes message;           // the message; for a reset, its first one
    uint32_t resetMessages = 0;  // 32 for a controller reset, else 0
};

// One line of the monitor: position, bytes, words.
std::string monitorLine(const MonitorItem &item);

class ControllerResetFolder {
  public:
    static constexpr uint32_t kMessages = 32;

    // Takes the next message.  Messages that may belong to a reset are held
    // until it is whole; anything else, and held messages that turn out not
    // to be a reset, go to `out` in the order they came.
    void feed(const MidiBytes &message, int32_t pos, std::vector<MonitorItem> &out);
    // Passes on what is held (a reset cut short), e.g. when the line falls silent.
    void flush(std::vector<MonitorItem> &out);

  private:
    std::vector<MidiBytes> held_;
    int32_t heldPos_ = 0;
};

}  // namespace kw::host
