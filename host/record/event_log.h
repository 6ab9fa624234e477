// Events gathered while recording, in the library's packed event buffers:
// about 16 bytes beside each message's own, in blocks of bounded size, so
// adding stays as fast at the millionth event as at the first and no block
// is ever copied whole.
#pragma once

#include <cstdint>
#include <vector>

#include "kwmidi.h"

namespace kw::host {

class EventLog {
  public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // A copy of the event at `tick` in `track`; false when memory cannot be had.
    bool add(const MIDIEvent &event, uint32_t tick, uint32_t track);
    uint64_t count() const { return count_; }
    // Links every event, in the order added, behind the song's last event and
    // empties the log block by block, so the copies and the events never all
    // exist at once.  False when memory ran out (the song keeps what was linked).
    bool appendTo(MIDISong &song);

  private:
    std::vector<MIDIPacked *> blocks_;
    uint32_t used_ = 0;  // bytes in the last block
    uint64_t count_ = 0;
};

}  // namespace kw::host
