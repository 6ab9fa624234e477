/*
 * Builds a song to play while recording: clicks alone, or a copy of an existing song moved back to
 * make room for a lead-in and a count-in, with clicks on a track of their own. Both builders start
 * by dropping the old song_, set startTick_ and zeroTick_, append events without regard to time
 * order, and leave it to finish to sort them and derive the millisecond positions. Sums of ticks
 * are formed in 64 bits and checked against kMaxTick before being narrowed. A false return can
 * leave song_ partly built.
 */
#include "performance.h"

#include <algorithm>
#include <cstring>

namespace kw::host {

namespace {

constexpr uint64_t kMaxTick = 0xFFFFFFFFu;

// Ticks of `ms` milliseconds at `usPerTick`, rounded up.
uint64_t ticksOfMs(uint64_t ms, uint32_t usPerTick) {
    // At 1041 us a tick, 100 ms give (100000 + 1040) / 1041 = 97 ticks; rounding down would give
    // 96, only 99936 us. A tick length of 0 yields 0 instead of a division by zero.
    return usPerTick ? (ms * 1000 + usPerTick - 1) / usPerTick : 0;
}

MIDIEvent *metaEvent(uint8_t type, const uint8_t *data, uint32_t length, uint32_t tick) {
    MIDIEvent *e = MIDINewEvent(length);
    if (!e) return nullptr;
    e->status = 0xFF;
    e->type = type;
    std::memcpy(e->data, data, length);
    e->mTime = tick;
    return e;
}

}  // namespace

// A click is two note-on events on MIDI channel 10, the second with velocity 0, which MIDI treats
// as note-off. It is counted only when both are in the song.
bool Performance::addClick(uint32_t tick, bool accent, uint32_t lengthTicks, int16_t track) {
    for (int half = 0; half < 2; ++half) {
        MIDIEvent *e = MIDINewEvent(2);
        if (!e) return false;
        e->status = 0x99;
        e->data[0] = accent ? kAccentClick : kBeatClick;
        e->data[1] = half ? 0 : (accent ? 127 : 100);
        e->mTime = tick + (half ? lengthTicks : 0);
        e->track = track;
        MIDIInsert(&song_, song_.last, e);
    }
    ++clicks_;
    return true;
}

// Call it after startTick_ and zeroTick_ are set, as the milliseconds are computed from them.
// Sorting comes first because the builders append clicks behind later events. A missing index is
// the one failure detected here.
bool Performance::finish(std::string &error) {
    MIDISort(&song_);
    MIDITime(&song_);
    MIDIIndex(&song_);
    if (!song_.index) {
        error = "out of memory";
        return false;
    }
    MIDIRescan(&song_, startTick_);
    startMs_ = MIDIMtoR(&song_, startTick_);
    zeroMs_ = MIDIMtoR(&song_, zeroTick_);
    return true;
}

bool Performance::buildClicks(const TickScale &scale, TimeSignature signature, uint32_t countInBars,
                              bool metronome, uint32_t lengthMs, std::string &error) {
    MIDIDrop(&song_);
    song_.format = 1;
    song_.division = static_cast<int16_t>(scale.division);
    MIDIInsertTrks(&song_, 0, 2);
    if (song_.numTracks != 2) {
        error = "out of memory";
        return false;
    }
    // The tempo as three bytes, highest first: 500000 becomes 07 A1 20.
    const uint8_t tempo[3] = {static_cast<uint8_t>(scale.tempo >> 16),
                              static_cast<uint8_t>(scale.tempo >> 8),
                              static_cast<uint8_t>(scale.tempo)};
    // The event stores the denominator as a power of two: 8 gives 3, so 6/8 is written as 6, 3.
    uint8_t power = 0;
    while ((1u << power) < signature.denominator) ++power;
    const uint8_t sig[4] = {static_cast<uint8_t>(signature.numerator), power, 24, 8};
    MIDIEvent *t = metaEvent(0x51, tempo, 3, 0), *s = metaEvent(0x58, sig, 4, 0);
    if (!t || !s) {
        MIDIFreeEvent(t);
        MIDIFreeEvent(s);
        error = "out of memory";
        return false;
    }
    MIDIInsert(&song_, nullptr, t);
    MIDIInsert(&song_, t, s);

    const uint32_t usPerTick = scale.tempo / scale.division;
    const uint32_t beat = scale.division * 4 / signature.denominator;
    const uint64_t lead = ticksOfMs(kLeadInMs, usPerTick);
    const uint64_t countIn = uint64_t{countInBars} * signature.numerator;
    uint64_t beats = countIn;
    if (metronome) {
        const uint64_t beatUs = uint64_t{beat} * usPerTick;
        // Rounded up, plus one beat to close the last. With tempo 500000 and division 480 a tick
        // is 1041 us and a quarter 499680 us, so 10000 ms need 21 beats and 22 are added.
        beats += (uint64_t{lengthMs} * 1000 + beatUs - 1) / beatUs + 1;
    }
    beats = std::min<uint64_t>(beats, kMaxClicks);
    if (lead + beats * beat > kMaxTick) {
        error = "the clicks would last longer than a song's ticks can count";
        return false;
    }
    startTick_ = 0;
    zeroTick_ = static_cast<uint32_t>(lead + countIn * beat);
    // The limit on clicks may cut into the count-in itself, hence the smaller of the two.
    countInClicks_ = static_cast<uint32_t>(std::min(countIn, beats));
    for (uint64_t i = 0; i < beats; ++i) {
        // Beat 1 of each bar, counted from the count-in's first bar.
        const bool accent = i % signature.numerator == 0;
        if (!addClick(static_cast<uint32_t>(lead + i * beat), accent, std::max(1u, beat / 2), 1)) {
            error = "out of memory";
            return false;
        }
    }
    return finish(error);
}

bool Performance::buildOverdub(const MIDISong &song, uint32_t fromTick, uint32_t countInBars,
                               bool metronome, std::string &error) {
    MIDIDrop(&song_);
    song_.format = 1;
    song_.division = song.division;
    const int16_t clickTrack = song.numTracks;
    MIDIInsertTrks(&song_, 0, song.numTracks + 1);
    if (song_.numTracks != song.numTracks + 1) {
        error = song.numTracks == 32767 ? "the song has no room for a track of clicks"
                                        : "out of memory";
        return false;
    }
    // The tempo and time signature in force at the start, events there included.
    const MIDIEvent *tempo = nullptr, *signature = nullptr;
    // Relies on the song being in time order: the scan stops at the first later event, and the
    // last match wins. The length tests keep the reads of data below in bounds.
    for (const MIDIEvent *e = song.first; e && e->mTime <= fromTick; e = e->next) {
        if (e->status != 0xFF) continue;
        if (e->type == 0x51 && e->length == 3) tempo = e;
        if (e->type == 0x58 && e->length == 4) signature = e;
    }
    const uint32_t division = static_cast<uint32_t>(song.division);
    const uint32_t tempoUs =
        tempo ? uint32_t{tempo->data[0]} << 16 | uint32_t{tempo->data[1]} << 8 | tempo->data[2]
              : 500000;
    const uint32_t usPerTick = tempoUs / division;
    // A numerator of 0 would divide by zero in the accent test, so it becomes 4. The "% 32" on the
    // next line keeps the shift within the width of the type; a denominator too large for the
    // division makes beat 0, which is refused below.
    const uint32_t numerator = signature && signature->data[0] ? signature->data[0] : 4;
    const uint32_t denominator = signature ? 1u << (signature->data[1] % 32) : 4;
    const uint32_t beat = division * 4 / denominator;
    if (usPerTick == 0 || beat == 0) {
        error = "the song's tempo or time signature at the start gives no length to a beat";
        return false;
    }
    // At least one tick, so that events at fromTick always land after the tempo and signature
    // copies placed there, even without a count-in.
    const uint64_t lead = std::max<uint64_t>(1, ticksOfMs(kLeadInMs, usPerTick));
    const uint64_t countIn = uint64_t{countInBars} * numerator;
    const uint64_t gap = lead + countIn * beat;
    const uint32_t endTick = song.last ? song.last->mTime : 0;
    if (endTick + gap > kMaxTick) {
        error = "the song and the count-in would last longer than a song's ticks can count";
        return false;
    }
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        MIDIEvent *copy = MIDINewEvent(e->length);
        if (!copy) {
            error = "out of memory";
            return false;
        }
        copy->status = e->status;
        copy->type = e->type;
        std::memcpy(copy->data, e->data, e->length);
        copy->track = e->track;
        // Opens the gap: with fromTick 1920 and a gap of 2000, an event at 1919 stays and one at
        // 1920 moves to 3920.
        copy->mTime = e->mTime >= fromTick ? static_cast<uint32_t>(e->mTime + gap) : e->mTime;
        MIDIInsert(&song_, song_.last, copy);
    }
    // Events at fromTick itself were moved behind the gap, so without these copies the count-in
    // would run in the tempo and signature that held before them.
    for (const MIDIEvent *e : {tempo, signature}) {
        if (!e) continue;
        MIDIEvent *copy = metaEvent(e->type, e->data, e->length, fromTick);
        if (!copy) {
            error = "out of memory";
            return false;
        }
        MIDIInsert(&song_, song_.last, copy);
    }
    startTick_ = fromTick;
    zeroTick_ = static_cast<uint32_t>(fromTick + gap);
    for (uint64_t i = 0; i < countIn && clicks_ < kMaxClicks; ++i)
        if (!addClick(static_cast<uint32_t>(fromTick + lead + i * beat), i % numerator == 0,
                      std::max(1u, beat / 2), clickTrack)) {
            error = "out of memory";
            return false;
        }
    countInClicks_ = clicks_;
    if (metronome) {
        // Every beat of the song from the start on, beat 1 of a bar accented;
        // a beat is as long as the time signature in force there says.
        auto beatAt = [&](uint32_t tick) {
            int32_t n = 4, d = 4;
            MIDIGetTimeSign(&song, MIDIPrevM(&song, tick), &n, &d);
            return d > 0 ? division * 4 / static_cast<uint32_t>(d) : 0;
        };
        // Walks in the ticks of the original song, which is in order and has no gap; the gap is
        // added only when a click is placed.
        uint64_t t = fromTick;
        const uint32_t inBeat = MIDIMtoU(&song, fromTick) & 0x1FFF;
        // A start inside a beat waits for the next one: 120 ticks into a beat of 480, the first
        // click comes 360 ticks later.
        if (const uint32_t b = beatAt(fromTick); inBeat && b > inBeat) t += b - inBeat;
        while (t <= endTick && clicks_ < kMaxClicks) {
            const auto tick = static_cast<uint32_t>(t);
            const uint32_t b = beatAt(tick);
            // A beat of no length would keep t in place, so the clicks end here, without an error.
            if (b == 0) break;
            const uint32_t u = MIDIMtoU(&song, tick);
            // The bits above the 13 for ticks hold the beat within the bar, counted from 0.
            const bool accent = (u >> 13 & 0x1F) == 0;
            if (!addClick(static_cast<uint32_t>(tick + gap), accent, std::max(1u, b / 2),
                          clickTrack)) {
                error = "out of memory";
                return false;
            }
            t += b;
        }
    }
    return finish(error);
}

}  // namespace kw::host
