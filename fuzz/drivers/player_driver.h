// The stateful driver of a player plug-in: from a fuzzer's bytes it calls the
// seven exports in any order the calling contract allows, from the host's
// thread and from a second thread, on random songs, with the simulated OS
// services and the virtual clock.  It asserts that
//  - PlayIsPlaying is 0 once PlayStop has returned;
//  - PlayPos never goes backwards within one playback, but for the one step
//    back to the start position less 1 ms when the timed walk begins;
//  - PlayEvent reports NULL or an event of the song last started;
//  - what reached each output is, playback after playback, a prefix of the
//    playback's schedule followed by the end reset (real-time players);
//  - PlayCleanup leaves no thread unjoined, no timer, descriptor or
//    instance open (descriptors: as many as when the input began).
// Crashes, races and deadlocks are the sanitizers' and the fuzzer's to see.
//
// The contract's calling order is kept where it binds the host: PlayInit is
// not called while playing, the playing calls come only after a PlayInit
// that returned 0 (and before PlayCleanup), and no call runs beside PlayInit
// or PlayCleanup (they set up and release what the others use).  PlayStart while playing and
// PlayCleanup while playing are part of the drive.  The second thread polls
// PlayIsPlaying, PlayPos and PlayEvent and calls PlayStop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kwmidi.h"
#include "kwplay.h"

namespace kw::fuzz {

// Bytes of the input, read in turn; 0 once they are used up.
class Knobs {
  public:
    Knobs(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t below(uint32_t n) { return n ? word() % n : 0; }
    uint32_t word() {
        uint32_t v = byte();
        v = v << 8 | byte();
        return v;
    }
    bool done() const { return at_ >= size_; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t at_ = 0;
};

// One message as an output receives it.
using Bytes = std::vector<uint8_t>;
struct Sent {
    uint32_t output;
    Bytes bytes;
};

// What a player needs of the driver besides its exports.
class Rig {
  public:
    virtual ~Rig() = default;
    // Once per process: install the simulations.
    virtual void setUp() = 0;
    // Arguments for PlayInit; `outputs` receives the number of outputs they
    // name (the real-time players' schedule is checked per output).
    virtual std::vector<std::string> arguments(Knobs &knobs, uint32_t &outputs) = 0;
    // Whether the player is timed by the driver's outputs (real-time) and so
    // has a schedule to check.
    virtual bool realTime() const { return true; }
    // The bytes of one message as this player's output model records them
    // (nothing when the player does not send it).
    virtual Bytes wire(uint8_t status, const uint8_t *data, uint32_t length) const;
    // Everything recorded on each output since the last call, in order.
    virtual std::vector<Bytes> takeRecorded(uint32_t outputs) = 0;
    // After PlayCleanup: nothing of the player is left open.
    virtual void checkReleased() = 0;
};

[[noreturn]] void failed(const char *what, int line);
#define KW_DRIVE_EXPECT(cond)                             \
    do {                                                  \
        if (!(cond)) ::kw::fuzz::failed(#cond, __LINE__); \
    } while (0)

// Runs one input against the player's seven exports.
void drivePlayer(Rig &rig, const uint8_t *data, size_t size);

}  // namespace kw::fuzz
