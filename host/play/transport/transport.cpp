/*
 * Turns keys and playback positions into what the player does next. plan() works out from the
 * settings and the start position whether the song is played whole, cut or with loop rounds
 * written out, and build() makes the copy this needs. playSong() comes before playStartTick(),
 * songTick() and playEndTick(), which answer for the song built last. While it plays, key() and
 * reached() take positions and return a Step; for a restart they leave the place to begin in
 * startTick_, as a tick of the song itself.
 */
#include "transport.h"

#include <strings.h>

#include <algorithm>

#include "words/time_format.h"

namespace kw::host {

namespace {

uint32_t songEndTick(const MIDISong &song) { return song.last ? song.last->mTime : 0; }

std::string trackList(const std::set<int> &tracks) {
    std::string text;
    for (int t : tracks) text += (text.empty() ? "" : ",") + std::to_string(t);
    return text;
}

}  // namespace

// The first marker that matches wins. The lengths must be equal, so a name that only begins a
// marker's text doesn't match.
std::optional<uint32_t> findMarker(const MIDISong &song, const std::string &name) {
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x06 && e->length == name.size() &&
            strncasecmp(reinterpret_cast<const char *>(e->data), name.c_str(), name.size()) == 0)
            return e->mTime;
    return std::nullopt;
}

Transport::Transport(MIDISong &song, const TransportSettings &settings)
    : song_(song), edits_(song), lyrics_(Lyrics::find(song)), s_(settings) {
    // The markers are gathered in song order and so are sorted, which the binary searches in key()
    // rely on.
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x06) markers_.push_back(e->mTime);
    edits_.apply(s_.tempoPercent, s_.transpose);
    applyMutes();
    build(plan());
}

Transport::~Transport() { MIDIDrop(&written_); }

// Only the fields its shape uses are compared, so a difference in an unused one doesn't cause a
// new copy.
bool Transport::Plan::operator==(const Plan &o) const {
    if (shape != o.shape) return false;
    if (shape == Shape::Cut) return cutTick == o.cutTick;
    if (shape == Shape::Loop)
        return loop.startTick == o.loop.startTick && loop.endTick == o.loop.endTick &&
               loop.rounds == o.loop.rounds && loop.rest == o.loop.rest &&
               loop.stopTick == o.loop.stopTick;
    return true;
}

namespace {
constexpr size_t kMostWrittenEvents = 1000000;
}

// Counts the events of one round and divides the limit by it: 4000 events allow 250 rounds. 600000
// events would allow 1, which is raised to 2, and a loop with no events counts as 1 event.
int Transport::roundsThatFit() const {
    size_t events = 0;
    for (const MIDIEvent *e = song_.first; e && e->mTime < s_.loopEndTick; e = e->next)
        if (e->mTime >= s_.loopStartTick) ++events;
    return static_cast<int>(
        std::clamp<size_t>(kMostWrittenEvents / std::max<size_t>(events, 1), 2, 1000000));
}

// A loop is written out some minutes at a time (and at most about a million
// events); the next rounds follow with a restart.
int Transport::batchRounds() const {
    // A loop of 8 seconds gives 600000 / 8000 + 1 = 76 rounds, if that many fit. A loop that takes
    // no time gets 2 instead of a division by zero.
    const uint32_t ms = MIDIMtoR(&song_, s_.loopEndTick) - MIDIMtoR(&song_, s_.loopStartTick);
    constexpr uint32_t kBatchMs = 10 * 60 * 1000;
    const int rounds = ms ? static_cast<int>(kBatchMs / ms + 1) : 2;
    return std::clamp(rounds, 2, std::min(1000, roundsThatFit()));
}

Transport::Plan Transport::plan() const {
    Plan p;
    // The loop counts only for a start before its end; from further on, the song plays past it.
    // The stop position below is likewise ignored once the start has reached it.
    if (s_.loop && startTick_ < s_.loopEndTick) {
        p.shape = Shape::Loop;
        p.loop.startTick = s_.loopStartTick;
        p.loop.endTick = s_.loopEndTick;
        // A stop within the loop ends playback with the last round.
        const bool stopAfter = !s_.stopTick || *s_.stopTick > s_.loopEndTick;
        // With 200 rounds asked for and 76 to a batch, the first two plans write 76 each. After
        // 152 rounds 48 are left, which fit, so the third plan writes 48 and the rest of the song.
        // Without a loop count this value isn't used.
        const int left = std::max(1, s_.loopCount - roundsDone_);
        if (s_.loopCount && (s_.allRounds || left <= batchRounds())) {
            p.loop.rounds = left;
            p.loop.rest = stopAfter;
            if (stopAfter) p.loop.stopTick = s_.stopTick;
        } else {
            // Here rest stays false: the written song ends with the batch, and reached() asks for
            // a restart to get the next one.
            p.loop.rounds = batchRounds();
        }
    } else if (s_.stopTick && startTick_ < *s_.stopTick) {
        p.shape = Shape::Cut;
        p.cutTick = *s_.stopTick;
    }
    return p;
}

void Transport::build(const Plan &p) {
    built_ = p;
    stale_ = false;
    roundsBase_ = roundsDone_;
    roundsPassed_ = false;
    bool ok = true;
    if (p.shape == Shape::Cut) ok = copySongBefore(song_, p.cutTick, written_);
    if (p.shape == Shape::Loop) ok = writeOutLoop(song_, p.loop, written_);
    // Without the memory for a copy, the whole song is played.
    if (!ok || p.shape == Shape::Whole) {
        // built_ must say what is really played, or ticks would be converted for a copy that isn't
        // there. As it now differs from the plan, the next playSong() tries the copy again.
        built_ = Plan{};
        MIDIDrop(&written_);
    }
}

MIDISong &Transport::playSong() {
    const Plan p = plan();
    // The plan holds only ticks and counts, so a change of mutes, tempo or transposition doesn't
    // show in it; stale_ is what forces a new copy then.
    if (stale_ || !(p == built_)) build(p);
    // A restart within the written song begins again from its rounds' base.
    roundsBase_ = roundsDone_;
    roundsPassed_ = false;
    return built_.shape == Shape::Whole ? song_ : written_;
}

// A start lies in the first pass of the written song, whatever round was playing before, so the
// rounds already done are kept in roundsBase_ and not in the tick.
uint32_t Transport::playStartTick() const {
    return built_.shape == Shape::Loop ? built_.loop.writtenTick(startTick_, 0) : startTick_;
}

uint32_t Transport::songTick(uint32_t playTick) const {
    return built_.shape == Shape::Loop ? built_.loop.songTick(playTick) : playTick;
}

uint32_t Transport::playEndTick() const {
    switch (built_.shape) {
        case Shape::Whole:
            return songEndTick(song_);
        case Shape::Cut:
            return built_.cutTick;
        case Shape::Loop:
            // The last event is the end of track at the cut, or the last of the rest when that
            // runs on to the song's end.
            return songEndTick(written_);
    }
    return songEndTick(song_);
}

bool Transport::takeNews() {
    const bool news = news_;
    news_ = false;
    return news;
}

void Transport::applyMutes() {
    for (int t = 0; t < edits_.songTracks(); ++t) {
        // Mute wins over solo: with track 2 muted and tracks 2 and 3 soloed, only track 3 sounds.
        // With no solo at all, just the muted tracks are silent.
        const bool muted = s_.mute.count(t) || (!s_.solo.empty() && !s_.solo.count(t));
        song_.tracks[t].mute = muted ? 1 : 0;
    }
    // The written song follows at the next start.
    stale_ = true;
}

uint32_t Transport::measureStart(uint32_t tick, int measures) const {
    const uint32_t u = MIDIMtoU(&song_, tick);
    // The sum is signed and 64 bits wide, so going back 8 measures from measure number 3 gives -5,
    // held at 0, and doesn't wrap to a huge number.
    const int64_t measure = std::max<int64_t>(0, static_cast<int64_t>(u >> 18) + measures);
    return MIDIUtoM(&song_, MIDIUNorm(&song_, static_cast<uint32_t>(measure), 0, 0));
}

Transport::Step Transport::key(const KeyCommand &command, uint32_t tick) {
    const uint32_t end = songEndTick(song_);
    // Refuses a target past the last event and leaves the position as it was. While paused only
    // startTick_ moves, and resuming starts from there.
    auto seek = [&](uint32_t to, const std::string &what) {
        if (to > end) {
            lastAction_ = what + ": past the end of the song";
            return Step::Keep;
        }
        startTick_ = to;
        lastAction_ = what + " to " + formatMusical(MIDIMtoU(&song_, to));
        return paused_ ? Step::Keep : Step::Restart;
    };
    // While paused the player's tick is not used; the position is the one that earlier keys left
    // in startTick_.
    const uint32_t here = paused_ ? startTick_ : tick;
    switch (command.action) {
        case KeyAction::PauseResume:
            paused_ = !paused_;
            startTick_ = here;
            lastAction_ = paused_ ? "paused" : "resumed";
            return paused_ ? Step::Pause : Step::Restart;
        case KeyAction::MeasureBack: {
            // Within the first beat of a measure, back to the one before.
            uint32_t to = measureStart(here, 0);
            // With a division of 480, a press less than 240 ticks into the measure goes to the one
            // before. Otherwise repeated presses during playback would keep returning to the same
            // measure.
            if (here - to < static_cast<uint32_t>(song_.division) / 2) to = measureStart(here, -1);
            return seek(to, "back");
        }
        case KeyAction::MeasureForward:
            return seek(measureStart(here, 1), "forward");
        case KeyAction::PageBack:
            return seek(measureStart(here, -8), "back");
        case KeyAction::PageForward:
            return seek(measureStart(here, 8), "forward");
        case KeyAction::Home:
            return seek(0, "back");
        case KeyAction::PreviousMarker: {
            const uint32_t margin = static_cast<uint32_t>(song_.division) / 2;
            // Finds the last marker more than half a division back. With markers at 1920 and 3840
            // and a division of 480, a press at 3900 searches from 3660 and goes to 1920, while
            // one at 4200 searches from 3960 and goes to 3840.
            auto it = std::lower_bound(markers_.begin(), markers_.end(),
                                       here > margin ? here - margin : 0);
            if (it == markers_.begin()) return seek(0, "back");
            return seek(*--it, "marker");
        }
        case KeyAction::NextMarker: {
            // Strictly after the position, so that standing on a marker leads to the next one and
            // not to itself.
            auto it = std::upper_bound(markers_.begin(), markers_.end(), here);
            if (it == markers_.end()) {
                lastAction_ = "no marker after this point";
                return Step::Keep;
            }
            return seek(*it, "marker");
        }
        case KeyAction::ToggleTrack:
        case KeyAction::SoloTrack: {
            const int t = command.track;
            if (t >= edits_.songTracks()) {
                lastAction_ = "no track " + std::to_string(t);
                return Step::Keep;
            }
            std::set<int> &set = command.action == KeyAction::ToggleTrack ? s_.mute : s_.solo;
            const bool on = !set.count(t);
            if (on)
                set.insert(t);
            else
                set.erase(t);
            lastAction_ =
                std::string(command.action == KeyAction::ToggleTrack ? (on ? "mute" : "unmute")
                                                                     : (on ? "solo" : "unsolo")) +
                " track " + std::to_string(t);
            applyMutes();
            startTick_ = here;
            return paused_ ? Step::Keep : Step::Restart;
        }
        case KeyAction::TempoUp:
        case KeyAction::TempoDown: {
            const int step = command.action == KeyAction::TempoUp ? 5 : -5;
            const int want = std::clamp(edits_.tempoPercent() + step, SongEdits::kMinTempoPercent,
                                        SongEdits::kMaxTempoPercent);
            // At the limit the clamped value equals the current one, and playback goes on without
            // a needless restart.
            if (want == edits_.tempoPercent()) {
                lastAction_ = "tempo stays at its limit, " + std::to_string(want) + " %";
                return Step::Keep;
            }
            edits_.apply(want, edits_.transpose());
            s_.tempoPercent = want;
            lastAction_ = "tempo " + std::to_string(want) + " %";
            startTick_ = here;
            // The tempo is not part of the plan, so the written copy must be marked as out of date
            // here.
            stale_ = true;
            return paused_ ? Step::Keep : Step::Restart;
        }
        case KeyAction::TransposeDown:
        case KeyAction::TransposeUp: {
            const int step = command.action == KeyAction::TransposeUp ? 1 : -1;
            const int want = std::clamp(edits_.transpose() + step, -SongEdits::kMaxTranspose,
                                        SongEdits::kMaxTranspose);
            if (want == edits_.transpose()) {
                lastAction_ = "transposition stays at its limit";
                return Step::Keep;
            }
            edits_.apply(edits_.tempoPercent(), want);
            s_.transpose = want;
            applyMutes();
            lastAction_ = "transpose " + std::to_string(want);
            startTick_ = here;
            stale_ = true;
            return paused_ ? Step::Keep : Step::Restart;
        }
        case KeyAction::LoopStart: {
            const bool wasLooping = s_.loop;
            s_.loopStartTick = here;
            loopArmed_ = true;
            // An end at or before the new start can't close a loop, so looping goes off until a
            // new end is set. loopArmed_ keeps the start for it.
            if (s_.loop && s_.loopEndTick <= here) s_.loop = false;
            lastAction_ = "loop start at " + formatMusical(MIDIMtoU(&song_, here));
            // The rounds written out follow the new start from here on.
            startTick_ = here;
            return wasLooping && !paused_ ? Step::Restart : Step::Keep;
        }
        case KeyAction::LoopEnd:
            // With no start set by key and no loop on, the loop begins at the start of the song.
            if (!loopArmed_ && !s_.loop) s_.loopStartTick = 0;
            if (here <= s_.loopStartTick) {
                lastAction_ = "the loop end must lie after its start";
                return Step::Keep;
            }
            s_.loopEndTick = here;
            s_.loop = true;
            // A loop set by key runs until stopped, even if the options gave a count, and its
            // rounds are counted from zero.
            s_.loopCount = 0;
            roundsDone_ = 0;
            startTick_ = s_.loopStartTick;
            lastAction_ = "loop " + formatMusical(MIDIMtoU(&song_, s_.loopStartTick)) + " - " +
                          formatMusical(MIDIMtoU(&song_, here));
            return paused_ ? Step::Keep : Step::Restart;
        case KeyAction::LoopOff:
            if (!s_.loop) return Step::Keep;
            s_.loop = false;
            loopArmed_ = false;
            startTick_ = here;
            lastAction_ = "loop off";
            // The round in play ends at the loop end; go on from here.
            return paused_ ? Step::Keep : Step::Restart;
        case KeyAction::Quit:
            lastAction_ = "stopped";
            return Step::Stop;
    }
    return Step::Keep;
}

Transport::Step Transport::reached(uint32_t playTick, bool playerEnded) {
    switch (built_.shape) {
        case Shape::Whole:
            return playerEnded ? Step::Stop : Step::Keep;
        case Shape::Cut:
            // The cut's time is waited for even after the player has sent
            // the last event before it.
            return playTick < built_.cutTick ? Step::Keep : Step::Stop;
        case Shape::Loop:
            break;
    }
    const LoopLayout &l = built_.loop;
    if (playTick < l.roundsEnd()) {
        int round = 0;
        l.songTick(playTick, &round);
        // This is polled many times in a round, so the line changes only when the round does.
        if (roundsBase_ + round != roundsDone_ && s_.loop) {
            roundsDone_ = roundsBase_ + round;
            lastAction_ = "loop round " + std::to_string(roundsDone_ + 1);
            news_ = true;
        }
        return Step::Keep;
    }
    // Done once for each start: later calls during the rest must not add the rounds again.
    if (!roundsPassed_) {
        roundsPassed_ = true;
        if (s_.loop) {
            roundsDone_ = roundsBase_ + l.rounds;
            if (s_.loopCount == 0 || roundsDone_ < s_.loopCount) {
                // An endless loop, or one with more rounds: the next ones.
                startTick_ = l.startTick;
                lastAction_ = "loop round " + std::to_string(roundsDone_ + 1);
                return Step::Restart;
            }
            // With the loop off, a later seek back into it plays straight through.
            s_.loop = false;
            lastAction_ = "loop done";
            news_ = true;
        }
    }
    // When the end is a known cut, the position decides, even if the player has already sent its
    // last event. An open rest ends when the player does.
    if (!l.rest || l.stopTick) return playTick < playEndTick() ? Step::Keep : Step::Stop;
    return playerEnded ? Step::Stop : Step::Keep;
}

std::string Transport::status() const {
    std::string text = paused_ ? "paused" : "playing";
    if (edits_.tempoPercent() != 100 || edits_.tempoClamped())
        text += "  tempo " + std::to_string(edits_.tempoPercent()) + " %" +
                (edits_.tempoPercent() == SongEdits::kMinTempoPercent ||
                         edits_.tempoPercent() == SongEdits::kMaxTempoPercent
                     ? " (limit)"
                     : "");
    if (edits_.transpose() != 0) {
        text += "  transpose " + std::string(edits_.transpose() > 0 ? "+" : "") +
                std::to_string(edits_.transpose());
        if (edits_.notesLeftOut())
            text += " (" + std::to_string(edits_.notesLeftOut()) + " notes out of range)";
    }
    if (s_.loop)
        text += "  loop " + formatMusical(MIDIMtoU(&song_, s_.loopStartTick)) + "-" +
                formatMusical(MIDIMtoU(&song_, s_.loopEndTick)) +
                (s_.loopCount
                     ? " " + std::to_string(roundsDone_ + 1) + "/" + std::to_string(s_.loopCount)
                     : "");
    if (!s_.mute.empty()) text += "  mute " + trackList(s_.mute);
    if (!s_.solo.empty()) text += "  solo " + trackList(s_.solo);
    return text;
}

}  // namespace kw::host
