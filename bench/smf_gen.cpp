/*
 * Builds complete Standard MIDI File images in memory, along with the event count and rescan
 * position that belong to each. An image starts with the header, and each finished track is then
 * copied onto its end. A track writer takes absolute ticks and turns them into deltas, so events
 * must reach it in time order. Where notes are generated, a note's end is drawn before later
 * events are known, so those events wait in a list that is sorted before writing; the other cases
 * write directly. The random draws come from one sequence per song, so adding, dropping or moving
 * a draw changes what follows it.
 */
#include "smf_gen.h"

#include <algorithm>
#include <cstring>

namespace kw::bench {
namespace {

// Small fixed-seed generator (xorshift64*): the same bytes on every machine.
class Rng {
public:
    // A state of zero would stay zero through every shift and xor, so a zero seed becomes 1.
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint32_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        return static_cast<uint32_t>((s_ * 2685821657736338717ULL) >> 32);
    }
    // Yields 0 to n - 1. With n = 0 it returns 0 without advancing the generator.
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }

private:
    uint64_t s_;
};

// Variable-length quantity: seven bits a byte, highest group first, with the top bit set on all
// but the last. The groups come out lowest first, so they are stacked in tmp and popped in
// reverse: 200 gives 0x48, then 0x81, and is written 81 48. Five bytes hold any 32-bit value, and
// 0 still writes one byte.
void putVlq(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// One track chunk body, written with running status as a sequencer would.
class TrackWriter {
public:
    // Program change (0xC0) and channel pressure (0xD0) carry a single data byte, so d2 is ignored
    // for them.
    void channel(uint32_t tick, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
        delta(tick);
        if (status != runningStatus_) body_.push_back(status);
        runningStatus_ = status;
        body_.push_back(d1);
        if ((status & 0xF0) != 0xC0 && (status & 0xF0) != 0xD0) body_.push_back(d2);
        ++events_;
    }
    void meta(uint32_t tick, uint8_t type, const std::vector<uint8_t> &data) {
        delta(tick);
        body_.push_back(0xFF);
        body_.push_back(type);
        putVlq(body_, static_cast<uint32_t>(data.size()));
        body_.insert(body_.end(), data.begin(), data.end());
        ++events_;
    }
    // The 0xF0 is not part of the stored length, but a closing 0xF7 is, and the caller must supply
    // it in data.
    void sysex(uint32_t tick, const std::vector<uint8_t> &data) {
        delta(tick);
        body_.push_back(0xF0);
        putVlq(body_, static_cast<uint32_t>(data.size()));
        body_.insert(body_.end(), data.begin(), data.end());
        // Running status does not survive a system exclusive event. Zero matches no channel
        // status, so the next channel event writes its status byte in full.
        runningStatus_ = 0;
        ++events_;
    }
    uint32_t events() const { return events_; }
    uint32_t lastTick() const { return lastTick_; }
    // Call this once the track is complete: the chunk length is fixed here. The end-of-track event
    // is counted in that length but not in events().
    void appendTo(std::vector<uint8_t> &image) {
        const uint8_t eot[] = {0x00, 0xFF, 0x2F, 0x00};
        image.insert(image.end(), {'M', 'T', 'r', 'k'});
        put32(image, static_cast<uint32_t>(body_.size() + sizeof eot));
        image.insert(image.end(), body_.begin(), body_.end());
        image.insert(image.end(), eot, eot + sizeof eot);
    }

private:
    // The tick must not be lower than the previous one, because the unsigned difference would wrap
    // to a huge delta.
    void delta(uint32_t tick) {
        putVlq(body_, tick - lastTick_);
        lastTick_ = tick;
    }
    std::vector<uint8_t> body_;
    uint32_t lastTick_ = 0;
    uint8_t runningStatus_ = 0;
    uint32_t events_ = 0;
};

std::vector<uint8_t> header(uint16_t format, uint16_t tracks, uint16_t division) {
    std::vector<uint8_t> h = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (uint16_t v : {format, tracks, division}) {
        h.push_back(static_cast<uint8_t>(v >> 8));
        h.push_back(static_cast<uint8_t>(v));
    }
    return h;
}

std::vector<uint8_t> text(const std::string &s) { return {s.begin(), s.end()}; }

// A tempo is stored in 24 bits, high byte first: 500000 is 0x07A120 and becomes 07 A1 20. Higher
// bits would be lost.
std::vector<uint8_t> tempoBytes(uint32_t usPerQuarter) {
    return {static_cast<uint8_t>(usPerQuarter >> 16), static_cast<uint8_t>(usPerQuarter >> 8),
            static_cast<uint8_t>(usPerQuarter)};
}

// A channel event waiting to be written in time order.
struct Pending {
    uint32_t tick;
    // Order of creation within the track, which settles the order of events on the same tick.
    uint32_t seq;
    uint8_t status, d1, d2;
};

// std::sort does not keep equal elements in order, so seq breaks ties. As no two entries of a
// track share a seq, the result is fully determined.
void writeSorted(TrackWriter &tw, std::vector<Pending> &evs) {
    std::sort(evs.begin(), evs.end(), [](const Pending &a, const Pending &b) {
        return a.tick != b.tick ? a.tick < b.tick : a.seq < b.seq;
    });
    for (const Pending &p : evs) tw.channel(p.tick, p.status, p.d1, p.d2);
}

constexpr uint16_t kDivision = 96;

} // namespace

namespace {

// song-1M, with a tempo per beat or with only the first beat's tempo event.
// The generator draws the same numbers either way, so the two songs differ
// in their tempo events alone.
BenchInput bigSong(bool tempoPerBeat) {
    constexpr int kTracks = 16;
    constexpr uint32_t kBeats = 10000;
    // Fifteen instrument tracks of 66,000 make 990,000 events; the conductor and the setup events
    // bring the song to just over a million.
    constexpr uint32_t kPerTrack = 66000; // channel events per instrument track
    Rng rng(0x5EED0001);
    BenchInput in;
    in.name = "song-1M";
    in.what = "format 1, 16 tracks, tempo map, notes/controllers/bends, running status";
    in.image = header(1, kTracks, kDivision);
    uint32_t events = 0;

    // Conductor: a tempo per beat (a live-played tempo map) and a time
    // signature per measure, so lookups find a tempo and metre nearby.
    TrackWriter conductor;
    conductor.meta(0, 0x03, text("conductor"));
    for (uint32_t beat = 0; beat < kBeats; ++beat) {
        uint32_t tick = beat * kDivision;
        if (beat % 4 == 0) conductor.meta(tick, 0x58, {4, 2, 24, 8});
        // Drawn even when it is not written. Moving the draw inside the condition would shift the
        // later numbers and give the steady song different notes.
        const uint32_t tempo = 480000 + rng.below(40000);
        if (tempoPerBeat || beat == 0) conductor.meta(tick, 0x51, tempoBytes(tempo));
        if (beat % 64 == 0) conductor.meta(tick, 0x06, text("section"));
    }
    events += conductor.events();
    conductor.appendTo(in.image);

    for (int t = 1; t < kTracks; ++t) {
        TrackWriter tw;
        const uint8_t ch = static_cast<uint8_t>(t - 1);
        tw.meta(0, 0x03, text("instrument " + std::to_string(t)));
        tw.meta(0, 0x21, {static_cast<uint8_t>(t % 4)});
        // Controller 0, the bank select, goes ahead of the program change because a bank applies
        // to the program changes that follow it.
        tw.channel(0, 0xB0 | ch, 0, static_cast<uint8_t>(t % 3));
        tw.channel(0, 0xC0 | ch, static_cast<uint8_t>(rng.below(128)));
        tw.channel(0, 0xB0 | ch, 7, 100);
        tw.channel(0, 0xB0 | ch, 10, static_cast<uint8_t>(rng.below(128)));
        if (t == 1) tw.sysex(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});

        std::vector<Pending> evs;
        evs.reserve(kPerTrack + 8);
        uint32_t seq = 0;
        const uint32_t songTicks = kBeats * kDivision;
        uint32_t tick = 0;
        // Passes advance 14 ticks and add 1.86 events on average, so the event limit is normally
        // what ends the loop, at roughly half of the 960,000 song ticks.
        while (evs.size() < kPerTrack && tick < songTicks) {
            uint32_t r = rng.below(100);
            if (r < 86) { // a note (on, and its end as a note-on of velocity 0)
                uint8_t key = static_cast<uint8_t>(36 + rng.below(60));
                uint32_t len = 6 + rng.below(40);
                evs.push_back({tick, seq++, static_cast<uint8_t>(0x90 | ch), key,
                               static_cast<uint8_t>(40 + rng.below(87))});
                // This end can fall after events that later passes create, which is why the list
                // needs sorting. Using a note-on of velocity 0 keeps the status byte the same, so
                // running status can continue.
                evs.push_back({tick + len, seq++, static_cast<uint8_t>(0x90 | ch), key, 0});
            } else if (r < 95) { // modulation, expression or sustain
                // Repeated entries set the odds: controllers 1 and 11 are each drawn twice as
                // often as 64 or 7.
                static const uint8_t ccs[] = {1, 11, 64, 1, 11, 7};
                uint8_t cc = ccs[rng.below(6)];
                evs.push_back({tick, seq++, static_cast<uint8_t>(0xB0 | ch), cc,
                               static_cast<uint8_t>(cc == 64 ? (rng.below(2) ? 127 : 0) : rng.below(128))});
            } else { // a short pitch-bend gesture
                // A 14-bit value from 7592 to 8791, around the centre of 8192. The low seven bits
                // go first, so the centre itself would be sent as 0, 64.
                uint32_t v = 8192 - 600 + rng.below(1200);
                evs.push_back({tick, seq++, static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(v & 0x7F),
                               static_cast<uint8_t>(v >> 7)});
            }
            // The step may be 0, which puts several events on one tick.
            tick += rng.below(29);
        }
        // A note adds two entries, so the loop can overshoot by one. Trimming has to come before
        // the sort, while the last entry is still the last one created.
        evs.resize(std::min<size_t>(evs.size(), kPerTrack));
        writeSorted(tw, evs);
        events += tw.events();
        tw.appendTo(in.image);
    }
    in.events = events;
    // Tick 480,000, half of the conductor's length.
    in.rescanTick = kBeats * kDivision / 2;
    if (!tempoPerBeat) {
        in.name = "song-1M-steady";
        in.what = "song-1M with its first tempo event only";
    }
    return in;
}

} // namespace

BenchInput makeBigSong() { return bigSong(true); }
BenchInput makeSteadySong() { return bigSong(false); }

BenchInput makeOneTempoSong() {
    constexpr uint32_t kChannelEvents = 1000000;
    Rng rng(0x5EED0006);
    BenchInput in;
    in.name = "song-1M-1tempo";
    in.what = "format 0, one tempo event at tick 0, 1,000,000 notes and controllers";
    in.image = header(0, 1, kDivision);
    TrackWriter tw;
    tw.meta(0, 0x51, tempoBytes(600000));
    std::vector<Pending> evs;
    evs.reserve(kChannelEvents + 2);
    uint32_t seq = 0, tick = 0;
    while (evs.size() < kChannelEvents) {
        // The channel changes from event to event within the single track, so running status is
        // often broken here, unlike in the one-channel tracks of the big song.
        const uint8_t ch = static_cast<uint8_t>(rng.below(16));
        if (rng.below(10) < 9) {
            uint8_t key = static_cast<uint8_t>(36 + rng.below(60));
            evs.push_back({tick, seq++, static_cast<uint8_t>(0x90 | ch), key,
                           static_cast<uint8_t>(40 + rng.below(87))});
            evs.push_back({tick + 6 + rng.below(90), seq++, static_cast<uint8_t>(0x90 | ch), key, 0});
        } else {
            evs.push_back({tick, seq++, static_cast<uint8_t>(0xB0 | ch), 7,
                           static_cast<uint8_t>(rng.below(128))});
        }
        tick += rng.below(7);
    }
    // Cuts a possible overshoot of one, so that with the tempo event the song holds exactly
    // 1,000,001 events.
    evs.resize(kChannelEvents);
    writeSorted(tw, evs);
    in.events = tw.events();
    in.rescanTick = tick / 2;
    tw.appendTo(in.image);
    return in;
}

BenchInput makeManyTracks() {
    constexpr int kTracks = 2000;
    constexpr uint32_t kPerTrack = 500;
    Rng rng(0x5EED0002);
    BenchInput in;
    in.name = "tracks-2000";
    in.what = "format 1, 2,000 tracks x 500 events";
    in.image = header(1, kTracks, kDivision);
    uint32_t events = 0;
    for (int t = 0; t < kTracks; ++t) {
        TrackWriter tw;
        const uint8_t ch = static_cast<uint8_t>(t % 16);
        if (t == 0) tw.meta(0, 0x51, tempoBytes(500000));
        tw.meta(0, 0x21, {static_cast<uint8_t>(t % 8)});
        tw.channel(0, 0xC0 | ch, static_cast<uint8_t>(rng.below(128)));
        std::vector<Pending> evs;
        uint32_t seq = 0, tick = rng.below(48);
        // Adds whole note pairs while both halves still fit. Most tracks start with two setup
        // events and reach 500 with 249 pairs; track 0 also has the tempo, so it stops at 3 + 248
        // * 2 = 499.
        while (tw.events() + evs.size() + 2 <= kPerTrack) {
            uint8_t key = static_cast<uint8_t>(36 + rng.below(60));
            evs.push_back({tick, seq++, static_cast<uint8_t>(0x90 | ch), key, 90});
            evs.push_back({tick + 12 + rng.below(36), seq++, static_cast<uint8_t>(0x80 | ch), key, 64});
            tick += 6 + rng.below(42);
        }
        // Fills the odd place that pairs cannot, which happens in track 0 only, so that each track
        // holds exactly 500 events.
        while (tw.events() + evs.size() < kPerTrack)
            evs.push_back({tick, seq++, static_cast<uint8_t>(0xB0 | ch), 7, 100});
        writeSorted(tw, evs);
        events += tw.events();
        tw.appendTo(in.image);
    }
    in.events = events;
    in.rescanTick = 3000; // about the middle of every track
    return in;
}

BenchInput makeUnmatchedNoteOffs() {
    Rng rng(0x5EED0003);
    BenchInput in;
    in.name = "noteoff-200k";
    in.what = "200,000 note-offs, no note-on";
    in.adversarial = true;
    in.image = header(0, 1, kDivision);
    TrackWriter tw;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < 200000; ++i) {
        // The status never changes, so it is written once. With deltas of 0 to 3, each later event
        // takes three bytes.
        tw.channel(tick, 0x83, static_cast<uint8_t>(rng.below(128)), 64);
        tick += rng.below(4);
    }
    in.events = tw.events();
    in.rescanTick = tick + 1; // everything lies before the start
    tw.appendTo(in.image);
    return in;
}

BenchInput makeBanklessPrograms() {
    Rng rng(0x5EED0004);
    BenchInput in;
    in.name = "program-100k";
    in.what = "100,000 program changes, no bank select";
    in.adversarial = true;
    in.image = header(0, 1, kDivision);
    TrackWriter tw;
    uint32_t tick = 0;
    for (uint32_t i = 0; i < 100000; ++i) {
        // One data byte and a one-byte delta make two bytes an event after the first, which also
        // carries the status.
        tw.channel(tick, 0xC5, static_cast<uint8_t>(rng.below(128)));
        tick += rng.below(4);
    }
    in.events = tw.events();
    // The last event lies at or before tick, so adding 1 puts the start position strictly after
    // it.
    in.rescanTick = tick + 1;
    tw.appendTo(in.image);
    return in;
}

BenchInput makeChaseCycle() {
    // 16 tracks on 16 ports, each cycling through 16 channels x (14 chased
    // controllers + pitch bend): 3,840 distinct walk keys.
    static const uint8_t chased[] = {1, 5, 7, 10, 11, 64, 65, 66, 67, 84, 91, 92, 93, 94};
    constexpr int kTracks = 16;
    constexpr uint32_t kPerTrack = 12500;
    Rng rng(0x5EED0005);
    BenchInput in;
    in.name = "chase-cycle";
    in.what = "200,000 chased controllers/bends over 3,840 (channel, controller, port) keys";
    in.adversarial = true;
    in.image = header(1, kTracks, kDivision);
    uint32_t events = 0, lastTick = 0;
    for (int t = 0; t < kTracks; ++t) {
        TrackWriter tw;
        tw.meta(0, 0x21, {static_cast<uint8_t>(t)});
        // Starting each track seven steps further on staggers the cycles, so the tracks are not
        // all at the same channel and controller on a given tick.
        uint32_t tick = 0, step = static_cast<uint32_t>(t) * 7;
        // Counting from 1 leaves room for the port event: 1 + 12,499 is 12,500 a track, and 16
        // tracks give 200,000.
        for (uint32_t i = 1; i < kPerTrack; ++i, ++step) {
            uint8_t ch = static_cast<uint8_t>(step % 16);
            // The channel moves on every step and the controller every 16 steps, so a track
            // repeats a pair after 16 * 15 = 240 events. Track 2 starts at step 14 with channel 14
            // and controller 1; at step 16 it is on channel 0 and controller 5. Index 14 lies past
            // the end of the table and selects the pitch bend.
            uint32_t which = (step / 16) % 15;
            if (which == 14)
                tw.channel(tick, 0xE0 | ch, static_cast<uint8_t>(rng.below(128)), static_cast<uint8_t>(rng.below(128)));
            else
                tw.channel(tick, 0xB0 | ch, chased[which], static_cast<uint8_t>(rng.below(128)));
            tick += 1;
        }
        lastTick = std::max(lastTick, tick);
        events += tw.events();
        tw.appendTo(in.image);
    }
    in.events = events;
    // Events end at tick 12,498 and lastTick is 12,499, so a rescan from 12,500 has the whole song
    // behind it.
    in.rescanTick = lastTick + 1;
    return in;
}

} // namespace kw::bench
