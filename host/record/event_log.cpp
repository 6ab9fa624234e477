#include "event_log.h"

#include <algorithm>

namespace kw::host {

namespace {

// A block is closed when the next record would take it past this size.
constexpr uint32_t kBlockBytes = 1u << 20;

}  // namespace

EventLog::~EventLog() {
    for (MIDIPacked *block : blocks_) MIDIPackedDrop(block);
}

bool EventLog::add(const MIDIEvent &event, uint32_t tick, uint32_t track) {
    const uint32_t record = MIDI_PACKED_RECORD_SIZE + event.length;
    if (blocks_.empty() || (used_ + record > kBlockBytes && used_ > MIDI_PACKED_HEADER_SIZE)) {
        if (!blocks_.empty()) blocks_.back() = MIDIPackedDone(blocks_.back());
        MIDIPacked *block = MIDIPackedNew(0, 0, 0);
        if (!block) return false;
        try {
            blocks_.push_back(block);
        } catch (...) {
            MIDIPackedDrop(block);
            return false;
        }
        used_ = MIDI_PACKED_HEADER_SIZE;
    }
    // The end offset in the block's header tells whether the record went in.
    MIDIPacked *block = MIDIPackedAdd(blocks_.back(), &event, tick, track);
    const auto *header = reinterpret_cast<const uint8_t *>(block);
    const uint32_t end = uint32_t{header[12]} | uint32_t{header[13]} << 8 |
                         uint32_t{header[14]} << 16 | uint32_t{header[15]} << 24;
    blocks_.back() = block;
    if (end != used_ + record) return false;
    used_ = end;
    ++count_;
    return true;
}

bool EventLog::appendTo(MIDISong &song) {
    bool whole = true;
    for (MIDIPacked *&block : blocks_) {
        MIDIPackedStart(block);
        while (MIDIEvent *event = MIDIPackedGet(block)) MIDIInsert(&song, song.last, event);
        // MIDIPackedGet gives NULL at the end and when memory runs out.
        const auto *header = reinterpret_cast<const uint8_t *>(block);
        if (std::equal(header + 12, header + 16, header + 16) == false) whole = false;
        MIDIPackedDrop(block);
        block = nullptr;
    }
    blocks_.clear();
    used_ = 0;
    count_ = 0;
    return whole;
}

}  // namespace kw::host
