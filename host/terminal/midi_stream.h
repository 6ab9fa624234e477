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

// A system exclusive message is kept whole up to this many bytes, F0 and F7
// included: the most a Standard MIDI File can hold (a length of four
// 7-bit bytes after the F0).
constexpr size_t kMaxSysexBytes = size_t{0x0FFFFFFF} + 1;

struct StreamMessage {
    enum class Kind : uint8_t {
        Complete,   // a whole message
        Cut,        // a channel or common message cut short by a status byte or the end
        Stray,      // a data byte (or an F7) that no status claims
        SysexCut,   // system exclusive cut off by a status byte or the end, without F7
        SysexLong,  // system exclusive that filled the most kept without F7
    };
    MidiBytes bytes;
    Kind kind = Kind::Complete;
    uint64_t stamp = 0;  // the stamp of the bytes its first byte came with
};

class MidiStreamParser {
  public:
    // Where a real-time byte that stands inside another message goes: ahead
    // of that message, as the bytes came (what a monitor shows), or behind
    // it, so that every message follows the one before it in time (what a
    // recording stores: the message at the time of its first byte, the
    // real-time message at its own).
    enum class RealTimeInside : uint8_t { Ahead, Behind };
    // `maxSysex` bytes, F0 and F7 included, are kept of a system exclusive
    // message; a longer one is closed there (SysexLong).
    explicit MidiStreamParser(RealTimeInside realTime = RealTimeInside::Ahead,
                              size_t maxSysex = kMaxSysexBytes)
        : realTime_(realTime), maxSysex_(maxSysex < 2 ? 2 : maxSysex) {}

    // Appends every message completed by these bytes to `out`, stamped with
    // the `stamp` given with its first byte.  Nothing that arrived goes
    // unseen: a message cut short and a data byte that no status claims are
    // passed on too, marked as such.
    void feed(const uint8_t *data, size_t length, uint64_t stamp, std::vector<StreamMessage> &out);
    // The input ended: passes on what is pending.
    void finish(std::vector<StreamMessage> &out);
    // The bytes of each message only, for a monitor that needs no more.
    void feed(const uint8_t *data, size_t length, std::vector<MidiBytes> &out);

  private:
    void emitPending(StreamMessage::Kind kind, std::vector<StreamMessage> &out);

    RealTimeInside realTime_;
    size_t maxSysex_;
    std::vector<StreamMessage> heldRealTime_;  // behind the pending message
    MidiBytes pending_;
    uint64_t pendingStamp_ = 0;
    uint8_t running_ = 0;  // channel status in force, 0 for none
    size_t need_ = 0;      // data bytes the pending message wants in all
    bool sysex_ = false;
    std::vector<StreamMessage> scratch_;
};

// One message in words, as the monitor prints it.
std::string describeStreamMessage(const MidiBytes &message);
std::string describeStreamMessage(const StreamMessage &message);

// A monitor line: "  0:01.234  90 40 64   ch 1 note on E4 (64) velocity 100".
std::string monitorLine(uint32_t ms, const MidiBytes &message);
std::string monitorLine(uint32_t ms, const StreamMessage &message);

}  // namespace kw::host
