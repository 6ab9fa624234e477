/*
 * Cuts a stream of MIDI bytes into messages and puts them into words for the monitor. feed() keeps
 * the unfinished message, the running status and held real-time bytes between calls, so a message
 * may be spread over several buffers. emitPending() passes the unfinished message on with the kind
 * that tells how it ended. finish() has to follow the last bytes, or an incomplete message stays
 * inside. monitorLine sets the time and the bytes in front of the words.
 */
#include "midi_stream.h"

#include <cstdio>

#include "words/event_words.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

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

// A long system exclusive message would fill screens: its first and last
// bytes do.
constexpr size_t kSysexShown = 24;

std::string describeSysex(const MidiBytes &m) {
    const size_t length = m.size() - 1;
    std::string s = "system exclusive (" + std::to_string(length) + " bytes) ";
    if (length <= kSysexShown) return s + hexBytes(m.data() + 1, length);
    // With 30 bytes after the F0, the first 20 and the last 4 are shown, 24 in all.
    return s + hexBytes(m.data() + 1, kSysexShown - 4) + " .. " +
           hexBytes(m.data() + m.size() - 4, 4);
}

}  // namespace

// Real-time bytes held back during the message follow it directly, each with its own stamp. The
// clear() after the move leaves pending_ empty for certain, which feed() relies on to tell that no
// message is open.
void MidiStreamParser::emitPending(StreamMessage::Kind kind, std::vector<StreamMessage> &out) {
    out.push_back({std::move(pending_), kind, pendingStamp_});
    pending_.clear();
    for (StreamMessage &m : heldRealTime_) out.push_back(std::move(m));
    heldRealTime_.clear();
}

void MidiStreamParser::feed(const uint8_t *data, size_t length, uint64_t stamp,
                            std::vector<StreamMessage> &out) {
    using Kind = StreamMessage::Kind;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (b >= 0xF8) {  // real time: may stand anywhere, changes nothing
            // A byte is held only while a message is open; with none open there is nothing to wait
            // for, and it goes straight out.
            if (realTime_ == RealTimeInside::Behind && !pending_.empty())
                heldRealTime_.push_back({{b}, Kind::Complete, stamp});
            else
                out.push_back({{b}, Kind::Complete, stamp});
            continue;
        }
        if (b & 0x80) {
            if (sysex_ && b == 0xF7) {
                pending_.push_back(b);
                emitPending(Kind::Complete, out);
                sysex_ = false;
                continue;
            }
            // A status byte ends whatever was open: 90 40 followed by 80 passes on 90 40 as Cut,
            // then begins a new message.
            if (!pending_.empty()) emitPending(sysex_ ? Kind::SysexCut : Kind::Cut, out);
            sysex_ = false;
            need_ = 0;
            pendingStamp_ = stamp;
            if (b == 0xF7) {  // an end of exclusive with no exclusive open
                running_ = 0;
                out.push_back({{b}, Kind::Stray, stamp});
            } else if (b == 0xF0) {
                sysex_ = true;
                running_ = 0;  // running status ends at a system exclusive message
                pending_.push_back(b);
            } else if (b > 0xF0) {
                running_ = 0;
                need_ = dataBytesOf(b);
                pending_.push_back(b);
                if (need_ == 0) emitPending(Kind::Complete, out);
            } else {
                // Only a channel status stays in force for later data bytes; the branches above
                // set it to 0.
                running_ = b;
                need_ = dataBytesOf(b);
                pending_.push_back(b);
            }
            continue;
        }
        if (sysex_ && pending_.size() + 1 < maxSysex_) {
            // The data of a system exclusive message: the whole run at once,
            // as far as the message may grow (room is left for its F7).
            size_t end = i + 1;
            // With maxSysex_ 8 and only the F0 pending, room is 6: the message grows to 7 bytes
            // and an F7 makes it 8. A seventh data byte would find no room and close it as
            // SysexLong.
            const size_t room = maxSysex_ - 1 - pending_.size();
            while (end < length && end - i < room && data[end] < 0x80) ++end;
            pending_.insert(pending_.end(), data + i, data + end);
            // The loop's own step then moves on to data[end], the first byte not taken.
            i = end - 1;
            continue;
        }
        if (sysex_) {
            // No room left for this byte and an F7: closed here; what
            // follows has no status.
            emitPending(Kind::SysexLong, out);
            // The byte at hand falls through to the code below, where running_ is 0 since the F0,
            // so it goes out as Stray.
            sysex_ = false;
        }
        // Running status: after 90 40 64, the bytes 41 64 give 90 41 64. The status is written in
        // again, and the stamp is that of the first data byte.
        if (pending_.empty() && running_) {
            pending_.push_back(running_);
            pendingStamp_ = stamp;
            need_ = dataBytesOf(running_);
        }
        if (pending_.empty()) {  // a data byte with no status in force
            out.push_back({{b}, Kind::Stray, stamp});
            continue;
        }
        pending_.push_back(b);
        // The size counts the status byte too: a note on needs 2 data bytes and is whole at 3.
        if (pending_.size() == need_ + 1) emitPending(Kind::Complete, out);
    }
}

void MidiStreamParser::finish(std::vector<StreamMessage> &out) {
    if (!pending_.empty())
        emitPending(sysex_ ? StreamMessage::Kind::SysexCut : StreamMessage::Kind::Cut, out);
    // Without this reset, data bytes of a next input would be read under the status of the last
    // one.
    sysex_ = false;
    running_ = 0;
    need_ = 0;
}

void MidiStreamParser::feed(const uint8_t *data, size_t length, std::vector<MidiBytes> &out) {
    // This form drops kind and stamp, so cut and stray messages look like any other to its caller.
    scratch_.clear();
    feed(data, length, 0, scratch_);
    for (StreamMessage &m : scratch_) out.push_back(std::move(m.bytes));
}

std::string describeStreamMessage(const MidiBytes &message) {
    if (message.empty()) return "";
    uint8_t status = message[0];
    if (status < 0x80) {
        return "data byte without status " + hexBytes(message.data(), message.size());
    }
    if (status == 0xF7 && message.size() == 1) return "end of exclusive without a start";
    // A real-time FF on a cable is a system reset, not a meta event.
    if (status == 0xFF) return "system reset";
    // Short exclusive messages are left to describeMessage; only those too long to show whole are
    // abridged.
    if (status == 0xF0 && message.size() > kSysexShown + 1)
        return describeSysex(message) + (message.back() != 0xF7 ? " (unterminated)" : "");
    std::string s = describeMessage(status, 0, message.data() + 1, message.size() - 1);
    if (status == 0xF0 && message.back() != 0xF7) s += " (unterminated)";
    return s;
}

std::string describeStreamMessage(const StreamMessage &message) {
    using Kind = StreamMessage::Kind;
    const MidiBytes &m = message.bytes;
    if (!m.empty() && m[0] == 0xF0) {
        std::string s = describeSysex(m);
        // The kind is looked at before the last byte, since it says why the F7 is missing.
        if (message.kind == Kind::SysexCut) return s + ", cut off: closed";
        if (message.kind == Kind::SysexLong) return s + ", longer than a file can hold: closed";
        if (m.back() != 0xF7) s += " (unterminated)";
        return s;
    }
    std::string s = describeStreamMessage(m);
    if (message.kind == Kind::Cut || message.kind == Kind::Stray) s += " (dropped)";
    return s;
}

namespace {

std::string lineHead(uint32_t ms, const MidiBytes &m) {
    // Up to three bytes fit the nine-character column; a longer message shows its first byte and
    // two dots.
    std::string hex = m.size() <= 3 ? hexBytes(m.data(), m.size()) : hexBytes(m.data(), 1) + " ..";
    char head[64];
    std::snprintf(head, sizeof head, "  %s  %-9s  ", formatClock(ms).c_str(), hex.c_str());
    return head;
}

}  // namespace

std::string monitorLine(uint32_t ms, const MidiBytes &message) {
    return lineHead(ms, message) + describeStreamMessage(message);
}

std::string monitorLine(uint32_t ms, const StreamMessage &message) {
    return lineHead(ms, message.bytes) + describeStreamMessage(message);
}

}  // namespace kw::host
