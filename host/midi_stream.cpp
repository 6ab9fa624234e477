/*
 * Cuts raw MIDI bytes into messages and puts a message into words. The parser keeps the unfinished
 * message, the status in force and the system exclusive state between calls to feed, so a message
 * may be split across reads. A status byte below F8 ends whatever is pending and sets how many
 * data bytes follow; data bytes fill the message until that count is reached. The describing
 * function takes one message and shares no state with the parser.
 */
#include "midi_stream.h"

#include "event_words.h"

namespace kw::host {

namespace {

// A system exclusive message longer than this is passed on in pieces.
constexpr size_t kMaxSysex = 65536;

size_t dataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        default:
            return 2;
    }
}

}  // namespace

void MidiStreamParser::feed(const uint8_t *data, size_t length, std::vector<MidiBytes> &out) {
    for (size_t i = 0; i < length; ++i) {
        uint8_t b = data[i];
        // Real-time bytes go out at once and leave the state alone, so 90 3C F8 40 gives F8 first,
        // then 90 3C 40.
        if (b >= 0xF8) {
            out.push_back({b});
            continue;
        }
        if (b & 0x80) {
            if (sysex_ && b == 0xF7) {
                pending_.push_back(b);
                out.push_back(std::move(pending_));
                pending_.clear();
                sysex_ = false;
                continue;
            }
            if (!pending_.empty()) out.push_back(std::move(pending_));
            pending_.clear();
            sysex_ = false;
            need_ = 0;
            if (b == 0xF0) {
                sysex_ = true;
                // System exclusive cancels running status, as system common does below; later data
                // bytes need a new channel status.
                running_ = 0;
                pending_.push_back(b);
            } else if (b >= 0xF0) {
                running_ = 0;
                need_ = dataBytesOf(b);
                if (need_ == 0)
                    out.push_back({b});
                else
                    pending_.push_back(b);
            } else {
                running_ = b;
                need_ = dataBytesOf(b);
                pending_.push_back(b);
            }
            continue;
        }
        if (sysex_) {
            pending_.push_back(b);
            if (pending_.size() >= kMaxSysex) {
                out.push_back(std::move(pending_));
                pending_.clear();
                sysex_ = false;
            }
            continue;
        }
        // Running status: 90 3C 40 3E 40 gives 90 3C 40 and then 90 3E 40, the second with its
        // status put back.
        if (pending_.empty() && running_) {
            pending_.push_back(running_);
            need_ = dataBytesOf(running_);
        }
        if (pending_.empty()) {
            out.push_back({b});  // a data byte with no status in force
            continue;
        }
        pending_.push_back(b);
        // need_ leaves out the status byte, hence the one added.
        if (pending_.size() == need_ + 1) {
            out.push_back(std::move(pending_));
            pending_.clear();
        }
    }
}

std::string describeStreamMessage(const MidiBytes &message) {
    if (message.empty()) return "";
    uint8_t status = message[0];
    if (status < 0x80)
        return "data byte without status " + hexBytes(message.data(), message.size());
    // A real-time FF on a cable is a system reset, not a meta event.
    if (status == 0xFF) return "system reset";
    std::string s = describeMessage(status, 0, message.data() + 1, message.size() - 1);
    if (status == 0xF0 && message.back() != 0xF7) s += " (unterminated)";
    return s;
}

}  // namespace kw::host
