// MIDI thru: every byte read goes on to an output as soon as it has been
// read, channel messages optionally moved to one channel.  The player
// plug-ins play whole songs from a position, so thru writes to the output
// itself: a serial device (PATH[:RATE], as the serial player takes it) or a
// sequencer port through the RTMIDI service (its name, as the rtmidi player
// takes it; none: the first hardware or synthesizer port).
//
// The reader of the input hands each piece to thru's own queue and thread
// (at the reader's priority), so an output that is slow or blocked holds up
// neither the input nor the recording, and thru never waits for the decoder,
// the monitor or the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "piece_queue.h"
#include "terminal/midi_stream.h"

namespace kw::host {

class ThruOutput {
  public:
    ThruOutput() = default;
    ~ThruOutput() { close(); }
    ThruOutput(const ThruOutput &) = delete;
    ThruOutput &operator=(const ThruOutput &) = delete;

    // `player`: "serial" or "rtmidi"; `channel` 0-15, or -1 to keep each
    // message's channel.  False with the reason in `error`.
    bool open(const std::string &player, const std::vector<std::string> &args, int channel,
              std::string &error);
    bool isOpen() const { return kind_ != Kind::None; }
    // One line: where the messages go.
    std::string describe() const;
    // Starts thru's thread.
    bool start(std::string &error);
    // The reader's side: bytes read at `timeUs` (the monotonic clock), to go
    // on.  Copies them into the queue and returns; false when memory ran out.
    bool feed(const uint8_t *bytes, uint32_t count, uint64_t timeUs);
    // Sends what is queued, ends the thread and closes the output.
    void close();

    // After close: messages sent on, and those the output refused.
    uint64_t sent() const { return sent_; }
    uint64_t failed() const { return failed_; }
    // The delay from reading bytes to handing them to the output: the mean
    // and the largest, in microseconds.
    double meanDelayUs() const {
        return pieces_ ? static_cast<double>(delaySumUs_) / static_cast<double>(pieces_) : 0;
    }
    uint64_t maxDelayUs() const { return maxDelayUs_; }

  private:
    void run();
    void sendPiece(const uint8_t *bytes, uint32_t count, uint64_t timeUs);

    enum class Kind { None, Serial, Sequencer } kind_ = Kind::None;
    std::string target_;
    int channel_ = -1;
    int32_t serial_ = -1;
    uint32_t application_ = 0, hardware_ = 0;
    bool enabled_ = false, created_ = false, linked_ = false;
    std::vector<uint8_t> sysex_;  // header and bytes of a System Exclusive send
    std::vector<uint8_t> moved_;  // a piece with its channels changed
    MidiStreamParser parser_;     // counts the messages; splits them for the sequencer
    std::vector<StreamMessage> messages_;
    std::unique_ptr<PieceQueue> queue_;
    std::thread thread_;
    uint64_t sent_ = 0, failed_ = 0, pieces_ = 0, delaySumUs_ = 0, maxDelayUs_ = 0;
};

}  // namespace kw::host
