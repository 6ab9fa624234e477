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

std::optional<uint32_t> findMarker(const MIDISong &song, const std::string &name) {
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x06 && e->length == name.size() &&
            strncasecmp(reinterpret_cast<const char *>(e->data), name.c_str(), name.size()) == 0)
            return e->mTime;
    return std::nullopt;
}

Transport::Transport(MIDISong &song, const TransportSettings &settings)
    : song_(song), edits_(song), lyrics_(Lyrics::find(song)), s_(settings) {
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->status == 0xFF && e->type == 0x06) markers_.push_back(e->mTime);
    edits_.apply(s_.tempoPercent, s_.transpose);
    applyMutes();
    rebuildCut();
}

Transport::~Transport() { MIDIDrop(&cut_); }

std::optional<uint32_t> Transport::cutTick() const {
    if (s_.loop && startTick_ < s_.loopEndTick) return s_.loopEndTick;
    if (s_.stopTick && startTick_ < *s_.stopTick) return s_.stopTick;
    return std::nullopt;
}

void Transport::rebuildCut() {
    cutAt_ = cutTick();
    if (cutAt_ && !copySongBefore(song_, *cutAt_, cut_)) cutAt_.reset();
    if (!cutAt_) MIDIDrop(&cut_);
}

MIDISong &Transport::playSong() {
    if (cutTick() != cutAt_) rebuildCut();
    return cutAt_ ? cut_ : song_;
}

uint32_t Transport::roundEndTick() const { return cutAt_ ? *cutAt_ : songEndTick(song_); }

void Transport::applyMutes() {
    for (int t = 0; t < edits_.songTracks(); ++t) {
        const bool muted = s_.mute.count(t) || (!s_.solo.empty() && !s_.solo.count(t));
        song_.tracks[t].mute = muted ? 1 : 0;
    }
    if (cutAt_)
        for (int t = 0; t < cut_.numTracks && t < song_.numTracks; ++t)
            cut_.tracks[t].mute = song_.tracks[t].mute;
}

uint32_t Transport::measureStart(uint32_t tick, int measures) const {
    const uint32_t u = MIDIMtoU(&song_, tick);
    const int64_t measure = std::max<int64_t>(0, static_cast<int64_t>(u >> 18) + measures);
    return MIDIUtoM(&song_, MIDIUNorm(&song_, static_cast<uint32_t>(measure), 0, 0));
}

Transport::Step Transport::key(const KeyCommand &command, uint32_t tick) {
    const uint32_t end = songEndTick(song_);
    auto seek = [&](uint32_t to, const std::string &what) {
        if (to > end) {
            lastAction_ = what + ": past the end of the song";
            return Step::Keep;
        }
        startTick_ = to;
        lastAction_ = what + " to " + formatMusical(MIDIMtoU(&song_, to));
        return paused_ ? Step::Keep : Step::Restart;
    };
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
            auto it = std::lower_bound(markers_.begin(), markers_.end(),
                                       here > margin ? here - margin : 0);
            if (it == markers_.begin()) return seek(0, "back");
            return seek(*--it, "marker");
        }
        case KeyAction::NextMarker: {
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
            if (want == edits_.tempoPercent()) {
                lastAction_ = "tempo stays at its limit, " + std::to_string(want) + " %";
                return Step::Keep;
            }
            edits_.apply(want, edits_.transpose());
            s_.tempoPercent = want;
            lastAction_ = "tempo " + std::to_string(want) + " %";
            startTick_ = here;
            rebuildCut();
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
            rebuildCut();
            return paused_ ? Step::Keep : Step::Restart;
        }
        case KeyAction::LoopStart:
            s_.loopStartTick = here;
            loopArmed_ = true;
            if (s_.loop && s_.loopEndTick <= here) s_.loop = false;
            lastAction_ = "loop start at " + formatMusical(MIDIMtoU(&song_, here));
            return Step::Keep;
        case KeyAction::LoopEnd:
            if (!loopArmed_ && !s_.loop) s_.loopStartTick = 0;
            if (here <= s_.loopStartTick) {
                lastAction_ = "the loop end must lie after its start";
                return Step::Keep;
            }
            s_.loopEndTick = here;
            s_.loop = true;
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

Transport::Step Transport::reached(uint32_t tick, bool playerEnded) {
    if (const std::optional<uint32_t> cutAt = cutTick()) {
        // The round's song ends before the cut: its time is waited for even
        // after the player has sent the last event, so rounds keep time.
        if (tick < *cutAt) return Step::Keep;
        const uint32_t cut = *cutAt;
        if (s_.loop && cut == s_.loopEndTick) {
            ++roundsDone_;
            if (s_.loopCount == 0 || roundsDone_ < s_.loopCount) {
                startTick_ = s_.loopStartTick;
                lastAction_ = "loop round " + std::to_string(roundsDone_ + 1);
                return Step::Restart;
            }
            // The last round is over: on to the rest of the song.
            s_.loop = false;
            lastAction_ = "loop done";
        }
        if (s_.stopTick && cut >= *s_.stopTick) return Step::Stop;
        if (cut >= songEndTick(song_)) return Step::Stop;
        startTick_ = cut;
        return Step::Restart;
    }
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
