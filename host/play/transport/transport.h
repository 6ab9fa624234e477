// What `kwhost play` does while it plays: pause, seek, loop, tempo,
// transposition, mute and solo, from keys or from options.  It holds the
// state and turns each control into where the player starts next; the play
// loop stops and starts the player accordingly.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "key_decoder.h"
#include "kwmidi.h"
#include "song_cut.h"
#include "song_edits.h"
#include "words/lyrics.h"

namespace kw::host {

struct TransportSettings {
    bool loop = false;
    uint32_t loopStartTick = 0;
    uint32_t loopEndTick = 0;
    int loopCount = 0;                 // rounds of the loop; 0: until stopped
    std::optional<uint32_t> stopTick;  // --to
    int tempoPercent = 100;
    int transpose = 0;
    std::set<int> mute;
    std::set<int> solo;
};

class Transport {
  public:
    // `song` is sorted, timed and indexed; it is edited in place.
    Transport(MIDISong &song, const TransportSettings &settings);
    ~Transport();
    Transport(const Transport &) = delete;
    Transport &operator=(const Transport &) = delete;

    // What the loop does after a control or a check.
    enum class Step { Keep, Restart, Pause, Stop };

    // A key, at the player's position `tick`.  Restart: start again at
    // startTick(); Pause: stop the player and wait; Stop: end playback.
    Step key(const KeyCommand &command, uint32_t tick);
    // The player has reached `tick` (its position, or the end of the round
    // when it has stopped by itself): Restart at the loop start when a loop
    // round is over, Stop at the stop position or the end of the song.
    Step reached(uint32_t tick, bool playerEnded);

    // Where the next start is, and the song to give the player for it (the
    // whole song, or a copy that ends at the loop end or stop position).
    uint32_t startTick() const { return startTick_; }
    MIDISong &playSong();
    // Stops the next round at the tick where the current one reached.
    void holdAt(uint32_t tick) { startTick_ = tick; }

    bool paused() const { return paused_; }
    // The status line: tempo, transposition, loop, mute and solo, state.
    std::string status() const;
    // A line that says what the last control did, for output off a terminal.
    const std::string &lastAction() const { return lastAction_; }
    const Lyrics &lyrics() const { return lyrics_; }
    const SongEdits &edits() const { return edits_; }
    // The tick where the current round's song ends (its end or a cut).
    uint32_t roundEndTick() const;

  private:
    void applyMutes();
    uint32_t measureStart(uint32_t tick, int measures) const;
    void setLoop(bool on);
    void rebuildCut();
    std::optional<uint32_t> cutTick() const;

    MIDISong &song_;
    SongEdits edits_;
    Lyrics lyrics_;
    std::vector<uint32_t> markers_;  // ticks of marker events
    TransportSettings s_;
    uint32_t startTick_ = 0;
    bool paused_ = false;
    int roundsDone_ = 0;
    bool loopArmed_ = false;  // a loop end set with `b` needs a start first
    MIDISong cut_{};
    std::optional<uint32_t> cutAt_;
    std::string lastAction_;
};

// The tick of a song's marker named `name` (case ignored), if any.
std::optional<uint32_t> findMarker(const MIDISong &song, const std::string &name);

}  // namespace kw::host
