// What kwhost record plays while it records: the clicks of the metronome and
// the count-in, alone or with a song.  The player starts a little before time
// 0 (a lead-in of silence, so that its start-up is over when time 0 comes);
// the count-in's bars lie between the lead-in and time 0.
#pragma once

#include <cstdint>
#include <string>

#include "kwmidi.h"
#include "record_timing.h"

namespace kw::host {

struct TimeSignature {
    uint32_t numerator = 4;
    uint32_t denominator = 4;  // a power of two
};

// Channel 10 notes of the clicks: a high wood block on the first beat of a
// bar, a low one on the others.
constexpr uint8_t kAccentClick = 76;
constexpr uint8_t kBeatClick = 77;
// The player's start (its reset, the chase) is over well within this.
constexpr uint32_t kLeadInMs = 600;
// The most clicks a performance holds (about 6 hours at 280 bpm).
constexpr uint32_t kMaxClicks = 100000;

class Performance {
  public:
    Performance() = default;
    ~Performance() { MIDIDrop(&song_); }
    Performance(const Performance &) = delete;
    Performance &operator=(const Performance &) = delete;

    // Clicks alone at `scale`'s tempo and division in `signature`: the
    // count-in, then, with `metronome`, a click on every beat for `lengthMs`
    // after time 0 (fewer when kMaxClicks would be passed).
    bool buildClicks(const TickScale &scale, TimeSignature signature, uint32_t countInBars,
                     bool metronome, uint32_t lengthMs, std::string &error);
    // `song` (sorted, timed, indexed) from `fromTick` on, with the lead-in
    // and the count-in put in there at the tempo and time signature in force,
    // and, with `metronome`, a click on each of its beats to its end.
    bool buildOverdub(const MIDISong &song, uint32_t fromTick, uint32_t countInBars, bool metronome,
                      std::string &error);

    // Sorted, timed, indexed and marked for startTick(): ready for PlayStart.
    MIDISong &song() { return song_; }
    uint32_t startTick() const { return startTick_; }
    uint32_t startMs() const { return startMs_; }
    // Time 0 of the recording, in the performance.
    uint32_t zeroTick() const { return zeroTick_; }
    uint32_t zeroMs() const { return zeroMs_; }
    // Ticks inserted at the start tick (lead-in and count-in).
    uint32_t gapTicks() const { return zeroTick_ - startTick_; }
    uint32_t clicks() const { return clicks_; }
    uint32_t countInClicks() const { return countInClicks_; }

  private:
    bool addClick(uint32_t tick, bool accent, uint32_t lengthTicks, int16_t track);
    bool finish(std::string &error);

    MIDISong song_{};
    uint32_t startTick_ = 0, startMs_ = 0, zeroTick_ = 0, zeroMs_ = 0;
    uint32_t clicks_ = 0, countInClicks_ = 0;
};

}  // namespace kw::host
