// What `kwhost record` does with the bytes that arrive: splits them into
// messages, leaves out what is not to be kept, gives each message its tick
// (time 0 at the first one) and gathers the events; at the end it makes the
// song: track 0 the tempo and a 4/4 time signature, track 1 the messages.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "event_log.h"
#include "kwmidi.h"
#include "record_timing.h"
#include "terminal/midi_stream.h"

namespace kw::host {

struct RecordCounts {
    uint64_t messages = 0;         // events recorded
    uint64_t sysex = 0;            // of them system exclusive
    uint64_t sysexClosed = 0;      // of those closed here: cut off, or longer than a file holds
    uint64_t bytesDropped = 0;     // data bytes without status, messages cut short
    uint64_t realtimeLeftOut = 0;  // clock and active sensing not kept
    uint64_t overruns = 0;         // times the input lost messages before they were read
    uint64_t beforeZero = 0;       // messages that came before a time 0 set with setOrigin
};

class Recorder {
  public:
    // Called for every message as it arrives, kept or dropped, with its time
    // in ms from the first recorded message; clock and active sensing that
    // are left out are not shown.
    using Monitor = std::function<void(uint32_t ms, const StreamMessage &message)>;

    // `maxSysex`: the most bytes of a system exclusive message kept (F0 and
    // F7 included); a longer one is closed there.
    Recorder(const TickScale &scale, bool keepRealtime, Monitor monitor,
             size_t maxSysex = kMaxSysexBytes);
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    // Time 0 at `us` (the clock of the input's stamps) instead of the first
    // message; a message before it is stored at time 0.  Before any take.
    void setOrigin(uint64_t us);
    // The tick of a message `us` microseconds after time 0, in place of the
    // scale's (a song's tempo map).  Before any take.
    using TickOf = std::function<uint64_t(uint64_t us)>;
    void setTickOf(TickOf tickOf) { tickOf_ = std::move(tickOf); }
    // The track the messages go to (1 unless set).  Before any take.
    void setTrack(uint32_t track) { track_ = track; }

    // The bytes of one read, arrived at `timeUs`.  False when recording must
    // end: memory ran out, or the time passed what a file's ticks can hold
    // (`problem` says which).
    bool take(const uint8_t *bytes, size_t length, uint64_t timeUs);
    // The input lost messages `count` times (its queue overflowed).
    void noteOverruns(uint32_t count) { counts_.overruns += count; }
    // The input ended: what is pending is closed or dropped.
    bool finish();
    // The song of everything recorded (a zeroed song record is filled): track
    // 0 the tempo and `numerator`/2^`power`, track 1 the messages; the
    // recorder is empty afterwards.  False when memory ran out.
    bool buildSong(MIDISong &song, uint8_t numerator = 4, uint8_t power = 2);
    // The messages linked behind the song's last event, in their track (the
    // song's table must have it); the recorder is empty afterwards.
    bool appendTo(MIDISong &song) { return log_.appendTo(song); }

    const RecordCounts &counts() const { return counts_; }
    // Milliseconds from the first recorded message to the last one.
    uint32_t lengthMs() const { return lastMs_; }
    const std::string &problem() const { return problem_; }

  private:
    bool keep(const StreamMessage &message);
    bool store(uint8_t status, const uint8_t *data, size_t length, bool closeSysex, uint64_t stamp);
    uint32_t msOf(uint64_t stamp) const;

    TickScale scale_;
    TickOf tickOf_;
    uint32_t track_ = 1;
    bool originSet_ = false;
    bool keepRealtime_;
    Monitor monitor_;
    MidiStreamParser parser_;
    std::vector<StreamMessage> messages_;
    EventLog log_;
    MIDIEvent *scratch_ = nullptr;  // one event reused for every copy into the log
    uint32_t scratchRoom_ = 0;      // the data bytes it has room for
    bool started_ = false;
    uint64_t firstUs_ = 0;
    uint32_t lastMs_ = 0;
    uint64_t lastTick_ = 0;
    RecordCounts counts_;
    std::string problem_;
};

}  // namespace kw::host
