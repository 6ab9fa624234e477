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
#include "song_loop.h"
#include "words/lyrics.h"

namespace kw::host {

struct TransportSettings {
    bool loop = false;
    uint32_t loopStartTick = 0;
    uint32_t loopEndTick = 0;
    int loopCount = 0;  // rounds of the loop; 0: until stopped
    // All rounds of a counted loop in one song (render), else some minutes
    // of rounds at a time, the next ones after a restart.
    bool allRounds = false;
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

    // A key, at the song's tick `tick` (songTick() of the player's).
    // Restart: start again at startTick(); Pause: stop the player and wait;
    // Stop: end playback.
    Step key(const KeyCommand &command, uint32_t tick);
    // The player has reached `playTick` of the song it was given (its
    // position, also after it has stopped by itself): Stop at the stop
    // position or the end of the song; Restart when an endless loop needs
    // its next rounds written out.  Loop rounds follow one another inside
    // the song given, with no restart.
    Step reached(uint32_t playTick, bool playerEnded);
    // True once after reached() has changed lastAction() (a new loop round,
    // the loop done), for the line said off a terminal.
    bool takeNews();

    // Where the next start is, and the song to give the player for it (the
    // whole song, a copy that ends at the stop position, or the song with
    // its loop rounds written out).
    uint32_t startTick() const { return startTick_; }
    MIDISong &playSong();
    // The tick of the song playSong() gave where the player starts.
    uint32_t playStartTick() const;
    // The song's tick for a tick of the song playSong() gave.
    uint32_t songTick(uint32_t playTick) const;
    // The tick where the song playSong() gave ends: its end or its cut.
    uint32_t playEndTick() const;
    // True when that song has loop rounds written out, so that its times are
    // not the song's.
    bool roundsWritten() const { return built_.shape == Shape::Loop; }
    // Stops the next round at the tick where the current one reached.
    void holdAt(uint32_t tick) { startTick_ = tick; }

    // The most rounds of the loop one written song may hold (a million
    // events at most).
    int roundsThatFit() const;

    bool paused() const { return paused_; }
    // The status line: tempo, transposition, loop, mute and solo, state.
    std::string status() const;
    // A line that says what the last control did, for output off a terminal.
    const std::string &lastAction() const { return lastAction_; }
    const Lyrics &lyrics() const { return lyrics_; }
    const SongEdits &edits() const { return edits_; }

  private:
    // What the song given to the player is.
    enum class Shape { Whole, Cut, Loop };
    struct Plan {
        Shape shape = Shape::Whole;
        uint32_t cutTick = 0;  // Cut: the stop position
        LoopLayout loop;       // Loop
        bool operator==(const Plan &o) const;
    };
    Plan plan() const;
    void build(const Plan &plan);
    int batchRounds() const;
    void applyMutes();
    uint32_t measureStart(uint32_t tick, int measures) const;

    MIDISong &song_;
    SongEdits edits_;
    Lyrics lyrics_;
    std::vector<uint32_t> markers_;  // ticks of marker events
    TransportSettings s_;
    uint32_t startTick_ = 0;
    bool paused_ = false;
    int roundsDone_ = 0;      // loop rounds played to their end
    bool loopArmed_ = false;  // a loop end set with `b` needs a start first
    MIDISong written_{};      // the song given to the player, unless Whole
    Plan built_;              // what written_ holds
    bool stale_ = true;       // the song or its mutes changed since build()
    int roundsBase_ = 0;      // roundsDone_ when the written song started
    bool roundsPassed_ = false;
    bool news_ = false;
    std::string lastAction_;
};

// The tick of a song's marker named `name` (case ignored), if any.
std::optional<uint32_t> findMarker(const MIDISong &song, const std::string &name);

}  // namespace kw::host
