// The MCI sequencer device: a MIDI file read with the library, played in
// milliseconds on a thread of its own to the first RTMIDI output.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "kwmidi.h"

namespace kw::os {

class MciSequencer {
  public:
    MciSequencer();
    ~MciSequencer();
    MciSequencer(const MciSequencer &) = delete;
    MciSequencer &operator=(const MciSequencer &) = delete;

    // Takes the first RTMIDI output.  0 or a KWOS_MCIERR_* code.
    uint32_t open();
    // Stops and gives the output back.
    void close();
    // Stops, then reads the file; position 0.  On failure the device keeps
    // the file it had.
    uint32_t load(const std::string &path);
    // Starts the playing thread from the position (from 0 when at the end).
    uint32_t play();
    // Returns once the playing thread has ended by itself or been stopped.
    void waitUntilStopped();
    // Stops the playing thread; notes still sounding are silenced.
    void stop();

    const char *mode() const;
    uint32_t position() const;
    uint32_t length() const;

  private:
    void run(uint32_t from);
    void stopLocked();
    void send(const MIDIEvent *event);
    void silence();

    std::mutex commandLock_;  // one command at a time
    MIDISong song_{};
    std::atomic<bool> loaded_{false};
    std::atomic<uint32_t> length_{0};
    uint32_t application_ = 0;  // our RTMIDI instance, linked to the output
    uint32_t output_ = 0;       // the hardware instance it is linked to
    std::thread thread_;

    std::atomic<bool> run_{false};
    std::atomic<bool> playing_{false};
    std::atomic<uint32_t> base_{0};      // clock value at position 0 while playing
    std::atomic<uint32_t> position_{0};  // position while not playing
    mutable std::mutex doneLock_;        // the end of playing against position()
    std::condition_variable done_;
};

}  // namespace kw::os
