/*
 * Flattens a looped song into one straight run of events. writeOutLoop() copies everything before
 * the loop end, then for each further round adds a seam and the loop's events moved later, and
 * last the rest if the layout asks for it. LoopLayout holds the arithmetic between ticks of the
 * song and of the written one. Writer appends the events and remembers which notes sound, so that
 * a seam or a cut can end them.
 */
#include "song_loop.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace kw::host {

namespace {

constexpr uint8_t kResetAllControllers = 121;

bool isMeta(const MIDIEvent *e, uint8_t type) { return e->status == 0xFF && e->type == type; }

// Builds the written song event by event, in time order, and keeps note of
// the notes sounding in it.
class Writer {
  public:
    explicit Writer(MIDISong &out) : out_(out) {}

    bool ok() const { return ok_; }

    bool copy(const MIDIEvent *e, uint32_t tick) {
        MIDIEvent *c = add(e->length, tick, e->track, e->status, e->type);
        if (!c) return false;
        if (e->length) std::memcpy(c->data, e->data, e->length);
        track(c);
        return true;
    }

    bool message(uint32_t tick, int16_t track, uint8_t status, uint8_t a, uint8_t b) {
        MIDIEvent *c = add(2, tick, track, status, 0);
        if (!c) return false;
        c->data[0] = a;
        c->data[1] = b;
        this->track(c);
        return true;
    }

    bool meta(uint32_t tick, int16_t track, uint8_t type, const uint8_t *data, uint32_t length) {
        MIDIEvent *c = add(length, tick, track, 0xFF, type);
        if (!c) return false;
        if (length) std::memcpy(c->data, data, length);
        return true;
    }

    // A note off for each note sounding, on the note's own track (and so to
    // its own port).
    bool endNotes(uint32_t tick) {
        // Each message() here erases its note from sounding_ through track(), so the walk runs
        // over a copy to keep its iterator valid.
        const auto sounding = sounding_;
        for (const auto &[note, count] : sounding)
            if (count > 0 &&
                !message(tick, std::get<0>(note), static_cast<uint8_t>(0x80 | std::get<1>(note)),
                         std::get<2>(note), 0x40))
                return false;
        return true;
    }

  private:
    // A failed allocation leaves ok_ false for good, so callers may ignore single results and test
    // ok() later.
    MIDIEvent *add(uint32_t length, uint32_t tick, int16_t track, uint8_t status, uint8_t type) {
        MIDIEvent *c = MIDINewEvent(length);
        if (!c) {
            ok_ = false;
            return nullptr;
        }
        c->mTime = tick;
        c->track = track;
        c->status = status;
        c->type = type;
        MIDIInsert(&out_, out_.last, c);
        return c;
    }

    // Notes of muted tracks are never sent, so they never sound.
    void track(const MIDIEvent *e) {
        if (e->status < 0x80 || e->status >= 0xA0 || e->length < 2) return;
        if (e->track >= 0 && e->track < out_.numTracks && out_.tracks[e->track].mute) return;
        // With the track in the key, one pitch on one channel in two tracks gets a note off on
        // each.
        const auto note = std::make_tuple(e->track, static_cast<uint8_t>(e->status & 0x0F),
                                          static_cast<uint8_t>(e->data[0]));
        if ((e->status & 0xF0) == 0x90 && e->data[1] != 0)
            ++sounding_[note];
        else
            sounding_.erase(note);
    }

    MIDISong &out_;
    bool ok_ = true;
    std::map<std::tuple<int16_t, uint8_t, uint8_t>, int> sounding_;
};

}  // namespace

// A loop from 480 to 1920 with 3 rounds ends at 1920 + 2 * 1440 = 4800. A count below 1 is taken
// as 1.
uint32_t LoopLayout::roundsEnd() const {
    return endTick + static_cast<uint32_t>(std::max(rounds, 1) - 1) * length();
}

// In that same loop, written tick 3400 lies 1480 past the first pass: round 1480 / 1440 + 1 = 2,
// song tick 480 + 40 = 520. From 4800 on, the rest is moved back by 2880. An empty loop has
// roundsEnd() equal to endTick, so the division by length() isn't reached.
uint32_t LoopLayout::songTick(uint32_t writtenTick, int *round) const {
    int r = 0;
    uint32_t tick = writtenTick;
    if (writtenTick >= roundsEnd()) {
        r = std::max(rounds, 1) - 1;
        tick = rest ? writtenTick - (roundsEnd() - endTick) : endTick;
    } else if (writtenTick >= endTick) {
        const uint32_t into = writtenTick - endTick;
        r = static_cast<int>(into / length()) + 1;
        tick = startTick + into % length();
    }
    if (round) *round = r;
    return tick;
}

// The way back: song tick 520 in round 2 gives 1920 + 1440 + 40 = 3400. In a later round, a tick
// before the loop start lands on that round's seam.
uint32_t LoopLayout::writtenTick(uint32_t songTick, int round) const {
    if (songTick >= endTick) return songTick + (roundsEnd() - endTick);
    if (round <= 0) return songTick;
    round = std::min(round, std::max(rounds, 1) - 1);
    return endTick + static_cast<uint32_t>(round - 1) * length() +
           (songTick > startTick ? songTick - startTick : 0);
}

bool writeOutLoop(MIDISong &song, const LoopLayout &layout, MIDISong &out) {
    MIDIDrop(&out);
    out.format = song.format;
    out.division = song.division;
    if (song.numTracks > 0) {
        MIDIInsertTrks(&out, 0, song.numTracks);
        if (out.numTracks != song.numTracks) return false;
        // The track table goes in before the events, because Writer reads its mute flags to decide
        // which notes sound.
        std::memcpy(out.tracks, song.tracks,
                    sizeof(MIDITrack) * static_cast<size_t>(song.numTracks));
    }
    const uint32_t start = layout.startTick, end = layout.endTick;

    // What a seam sends: the chase at the loop start, the tempo and time
    // signature in force there, and the channels whose controllers the loop
    // moves.
    MIDIRescan(&song, start);
    std::vector<const MIDIEvent *> chase;
    const MIDIEvent *tempo = nullptr, *timeSig = nullptr;
    bool loopHasTimeSig = false;
    std::set<std::pair<int16_t, uint8_t>> moved;
    for (const MIDIEvent *e = song.first; e && e->mTime < end; e = e->next) {
        if (e->mTime < start) {
            if ((e->flags & MIDI_EV_PLAY) && e->status != 0xFF) chase.push_back(e);
            // The last tempo and time signature before the loop start win. Their lengths are
            // tested because a seam copies exactly 3 and 4 bytes.
            if (isMeta(e, 0x51) && e->length == 3) tempo = e;
            if (isMeta(e, 0x58) && e->length == 4) timeSig = e;
        } else {
            // This leaves key pressure, controllers, channel pressure and pitch bend. Notes are
            // ended at the seam by endNotes(), and programs come back with the chase.
            const uint8_t kind = e->status & 0xF0;
            if (e->status < 0xF0 && kind != 0x80 && kind != 0x90 && kind != 0xC0)
                moved.insert({e->track, static_cast<uint8_t>(e->status & 0x0F)});
            if (isMeta(e, 0x58)) loopHasTimeSig = true;
        }
    }
    static constexpr uint8_t kDefaultTempo[3] = {0x07, 0xA1, 0x20};  // 500000 us: 120 bpm
    static constexpr uint8_t kDefaultTimeSig[4] = {4, 2, 24, 8};     // 4/4

    Writer w(out);
    const int rounds = std::max(layout.rounds, 1);
    const uint32_t shift = layout.roundsEnd() - end;
    for (const MIDIEvent *e = song.first; e && e->mTime < end; e = e->next)
        if (!w.copy(e, e->mTime)) break;
    for (int round = 1; round < rounds && w.ok(); ++round) {
        const uint32_t seam = end + static_cast<uint32_t>(round - 1) * layout.length();
        // The order counts: after the chase, these note offs would cut the notes it starts, and
        // the reset would undo its controllers.
        w.endNotes(seam);
        for (const auto &[track, channel] : moved)
            w.message(seam, track, static_cast<uint8_t>(0xB0 | channel), kResetAllControllers, 0);
        for (const MIDIEvent *e : chase) w.copy(e, seam);
        w.meta(seam, tempo ? tempo->track : 0, 0x51, tempo ? tempo->data : kDefaultTempo, 3);
        // A time signature set only inside the loop would otherwise last into the next round, so
        // 4/4 is sent then.
        if (timeSig || loopHasTimeSig)
            w.meta(seam, timeSig ? timeSig->track : 0, 0x58,
                   timeSig ? timeSig->data : kDefaultTimeSig, 4);
        for (const MIDIEvent *e = song.first; e && e->mTime < end && w.ok(); e = e->next)
            if (e->mTime >= start) w.copy(e, seam + (e->mTime - start));
    }
    // The written song ends where it is cut with every note ended, and with
    // an end of track there, so that its length is that of its rounds.
    std::optional<uint32_t> cut;
    if (!layout.rest)
        cut = layout.roundsEnd();
    else if (layout.stopTick)
        cut = *layout.stopTick + shift;
    if (layout.rest)
        for (const MIDIEvent *e = song.first; e && w.ok(); e = e->next) {
            if (e->mTime < end) continue;
            // An event right at the stop tick is already left out.
            if (layout.stopTick && e->mTime >= *layout.stopTick) break;
            w.copy(e, e->mTime + shift);
        }
    if (cut && w.ok()) {
        w.endNotes(*cut);
        w.meta(*cut, 0, 0x2F, nullptr, 0);
    }
    if (!w.ok()) {
        MIDIDrop(&out);
        return false;
    }
    MIDITime(&out);
    MIDIIndex(&out);
    return true;
}

}  // namespace kw::host
