// The real-time player skeleton shared by kwplay_mpu401, kwplay_serial and
// kwplay_rtmidi: module state, PlayStart/PlayStop/PlayIsPlaying/PlayEvent/
// PlayPos, the playback thread's life, the resets, the chase and the timed
// walk.
//
// How a player plugs in:
//  1. Derive a class from kw::play::Output (or from kw::play::TimerOutput,
//     timer_output.h, when the player is timed by the timer device) and
//     implement send().  Override only the steps that differ: readTimer/wait
//     (another timer), startReset, chase, timedWalk, endReset (grouped
//     sends), threadBegin/threadEnd (start and stop a timer), beforeWalk,
//     raisePriority/lowerPriority.  The defaults are the behaviour of the
//     MPU-401 and serial players.
//  2. Define `kw::play::Output &kw::play::playerOutput() noexcept` returning
//     the module's one instance.
//  3. Define PlayInit and PlayCleanup (extern "C", noexcept).  PlayInit calls
//     setResetMessage() and starts an InfoText (playinit/info_text.h) before anything
//     else, opens the outputs and sets playState.outputCount.  PlayCleanup
//     calls endPlayback() before it releases anything.
//  4. Link kwplay_common (kw_player(<name> SOURCES ... LIBS kwplay_common)):
//     it brings PlayStart, PlayStop, PlayIsPlaying, PlayEvent and PlayPos.
#pragma once

#include <atomic>
#include <cstdint>

#include "kwmidi.h"

namespace kw::play {

// Module-wide playback state, shared by the host's thread and the playback
// thread without locks.  Every module starts with it zeroed.
struct PlayState {
    std::atomic<int32_t> playRunning{0};            // the thread shall go on
    std::atomic<uint32_t> playThread{0};            // nonzero while playing
    std::atomic<MIDISong *> playSong{nullptr};      // song of the last PlayStart
    std::atomic<MIDIEvent *> playCurrent{nullptr};  // next event the thread looks at
    std::atomic<uint32_t> playStartPos{0};          // ms, from the last PlayStart
    std::atomic<uint32_t> playBaseTime{0};          // timer value standing for playStartPos
    std::atomic<const uint8_t *> playResetMessage{nullptr};  // held, not copied
    std::atomic<uint32_t> outputCount{0};                    // entries in use in the output table
    std::atomic<uint32_t> lastThread{0};  // thread still to be joined (host side)
};

extern PlayState playState;

// Stack the playback thread asks for (raised to the platform minimum).
constexpr uint32_t kPlaybackStack = 8192;
// playThread while the creation of the thread is under way.
constexpr uint32_t kThreadPending = 0xFFFFFFFFu;
// Wait after the start reset, and the steps of the timed walk's waits.
constexpr uint32_t kStartResetWaitMs = 100;
constexpr uint32_t kCoarseThresholdMs = 100;
constexpr uint32_t kCoarseStepMs = 50;
// PlayStop's look at the thread: a fine poll, so that a host that stops and
// starts again at once (a key of kwhost play) waits no longer than the
// thread's own end.
constexpr uint32_t kStopPollMs = 2;

class Output {
  public:
    virtual ~Output() = default;

    // One message to output `output` (0 .. outputCount - 1): the status byte,
    // then `length` data bytes.  Errors are not reported; playback goes on.
    virtual void send(uint32_t output, uint8_t status, const uint8_t *data,
                      uint32_t length) noexcept = 0;

    // The player's 32-bit millisecond counter, readable from any thread.
    virtual uint32_t readTimer() noexcept = 0;
    // Blocks the playback thread for `ms` milliseconds on the player's timer.
    virtual void wait(uint32_t ms) noexcept = 0;

    virtual void raisePriority() noexcept;  // time-critical, for the timed walk
    virtual void lowerPriority() noexcept;  // regular again

    // Steps of the playback thread, in the order it takes them.
    virtual void threadBegin() noexcept {}
    // Each output: the reset message if one was given (nothing if it is not
    // valid), else the controller reset; then a 100 ms wait.
    virtual void startReset() noexcept;
    // Marked events before `startPos` (no meta events), sent at once.
    virtual void chase(uint32_t startPos) noexcept;
    virtual void beforeWalk() noexcept {}
    // From playCurrent to the end: wait for each event's time and send it;
    // meta events and muted tracks are skipped without waiting.
    virtual void timedWalk() noexcept;
    // The controller reset to each output.
    virtual void endReset() noexcept;
    virtual void threadEnd() noexcept {}

    // Building blocks for the steps above and their overrides.
    void sendEvent(const MIDIEvent *event) noexcept;  // to the output its port selects
    void controllerReset(uint32_t output) noexcept;   // 32 Control Change messages
    // Coarse waits of 50 ms while more than 100 ms remain, then one wait for
    // the rest less 1 ms; cut short once playRunning is cleared.
    void waitUntil(uint32_t target) noexcept;

  protected:
    Output() = default;
};

// The player's one Output; each plug-in defines it.
Output &playerOutput() noexcept;

// Output index for an event's port: negative -> 0, else port modulo count.
// Only meaningful with count > 0.
uint32_t outputForPort(int32_t port, uint32_t count) noexcept;
// Bytes of the reset message after F0, through its F7 (2 .. 32), or 0 when it
// must not be sent (NULL, starts with F7, or no F7 among the first 32 bytes).
uint32_t resetMessageLength(const uint8_t *message) noexcept;
// Nonzero `mute` of the event's track (a track outside the table is not muted).
bool trackMuted(const MIDISong *song, const MIDIEvent *event) noexcept;
// Target time of an event on the player's timer.
uint32_t eventTarget(const MIDIEvent *event) noexcept;

// PlayInit: hold the reset message for the threads to come.
void setResetMessage(const uint8_t *message) noexcept;
// Stops a running playback as PlayStop does.
void stopPlayback() noexcept;
// Gives back an ended playback thread.
void reapPlayback() noexcept;
// PlayCleanup's first step: stops a running playback as PlayStop does and
// forgets the song, so nothing is left that uses what PlayCleanup releases
// or the song the host may drop after it.
void endPlayback() noexcept;

}  // namespace kw::play
