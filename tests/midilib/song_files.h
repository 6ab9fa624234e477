// Helpers shared by the whole-pipeline tests: where the corpus and the seeds
// live, the events of a song per track, and generated songs whose events are
// known before any reader sees them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "kwmidi.h"

namespace kw::test {

// The reader test corpus kept in the repository; KW_CORPUS_DIR overrides it.
inline std::string corpusDir() {
    const char *env = std::getenv("KW_CORPUS_DIR");
    // KW_CORPUS_DIR set to an empty string counts as unset.
    return env && *env ? env : KW_SOURCE_DIR "/tests/midilib/corpus";
}
inline std::string seedsDir() { return KW_SOURCE_DIR "/fuzz/seeds"; }

inline std::vector<std::string> midiFilesIn(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // The error_code overload turns a directory that cannot be opened into an empty list instead
    // of an exception, so callers must check for emptiness themselves or their loop tests nothing.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".mid") out.push_back(entry.path().string());
    // Directory iteration has no defined order; sorting gives each run the same sequence.
    std::sort(out.begin(), out.end());
    return out;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> readBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline bool writeBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

// One event as every reader can agree on it.
struct TrackEvent {
    uint32_t mTime = 0;
    uint8_t status = 0;
    uint8_t type = 0;
    std::vector<uint8_t> data;
    // Compares type for channel and system exclusive events too. The generator leaves it 0 there,
    // so a reader has to report 0 as well.
    bool operator==(const TrackEvent &) const = default;
};
// Lets a failed gtest comparison print the event: a note-on at tick 96 with data 60, 100 appears
// as {t=96 st=90 ty=0 [3C64]}.
inline std::ostream &operator<<(std::ostream &os, const TrackEvent &e) {
    static const char *hex = "0123456789ABCDEF";
    os << "{t=" << e.mTime << " st=" << hex[e.status >> 4] << hex[e.status & 15] << " ty=" << int(e.type) << " [";
    for (uint8_t b : e.data) os << hex[b >> 4] << hex[b & 15];
    return os << "]}";
}
using Tracks = std::vector<std::vector<TrackEvent>>;

// The song's events per track, in list order.
inline Tracks eventsPerTrack(const MIDISong &s) {
    // A negative track count gives an empty result rather than a huge size.
    Tracks t(static_cast<size_t>(s.numTracks > 0 ? s.numTracks : 0));
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        if (e->track < 0 || e->track >= s.numTracks) continue;
        // The data bytes are copied, so the result stays valid after the song is sorted or
        // dropped.
        t[static_cast<size_t>(e->track)].push_back({e->mTime, e->status, e->type,
                                                    std::vector<uint8_t>(e->data, e->data + e->length)});
    }
    return t;
}

// A parsed song released at the end of its scope.
struct ParsedSong {
    MIDISong s;
    // Stays 1 until MIDIParse has run, so a song that was never parsed does not look like a result
    // of 0.
    int32_t result = 1;
    ParsedSong() { std::memset(&s, 0, sizeof s); }
    // Delegating zeroes the song before MIDIParse sees it, and makes the destructor run even if
    // this body throws.
    explicit ParsedSong(const std::vector<uint8_t> &image) : ParsedSong() {
        result = MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &s);
    }
    ~ParsedSong() { MIDIDrop(&s); }
    // A copy would hold the same pointers, and both destructors would hand them to MIDIDrop.
    ParsedSong(const ParsedSong &) = delete;
    ParsedSong &operator=(const ParsedSong &) = delete;
    std::vector<uint8_t> write() const {
        uint8_t *image = nullptr;
        uint32_t n = MIDIUnparse(&s, &image);
        // The bytes are copied out before the buffer is released with free; a null image with
        // length 0 gives an empty vector.
        std::vector<uint8_t> out(image, image + n);
        std::free(image);
        return out;
    }
};

// ---- generated songs ----------------------------------------------------------

struct GenOptions {
    int tracks = 3;
    uint16_t format = 1;
    uint16_t division = 96;
    // Does not count the end-of-track event, which generateSong adds to each track.
    uint32_t eventsPerTrack = 200;
    bool escapeSysex = true;   // also F7 packets and sysex without a closing F7
    bool oddMeta = true;       // meta types no reader interprets, zero-length metas
    bool hugeDeltas = true;    // deltas needing 4-byte quantities
};

struct GenSong {
    std::vector<uint8_t> image;
    Tracks tracks; // what a correct reader must see
};

// Xorshift generator: a seed fixes the whole song, so adding, removing or reordering a draw in
// generateSong changes everything generated after it.
class GenRng {
public:
    // A state of 0 would stay 0 forever; the added 1 starts seed 0 at state 1.
    explicit GenRng(uint32_t seed) : s_(seed * 2654435761u + 1) {}
    uint32_t next() {
        s_ ^= s_ << 13;
        s_ ^= s_ >> 17;
        s_ ^= s_ << 5;
        return s_;
    }
    // Gives 0 to n - 1; for n = 0 it returns 0 without advancing the state.
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }

private:
    uint32_t s_;
};

// Collects 7-bit groups from the lowest up, then emits them in reverse; each group but the lowest
// carries the top bit. 200 is stored as 48, 81 and written as 81 48. Five groups are enough for 32
// bits.
inline void putVlq(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

// A well-formed song: channel messages of every kind (with running status where
// a sequencer would use it), system exclusive and meta events, random deltas.
inline GenSong generateSong(uint32_t seed, const GenOptions &o = {}) {
    GenRng r(seed);
    GenSong g;
    // Format and track count are written as a zero byte and one low byte, so tracks must not
    // exceed 255.
    g.image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(o.format), 0, static_cast<uint8_t>(o.tracks),
               static_cast<uint8_t>(o.division >> 8), static_cast<uint8_t>(o.division)};
    for (int t = 0; t < o.tracks; ++t) {
        std::vector<TrackEvent> evs;
        std::vector<uint8_t> body;
        uint32_t tick = 0;
        uint8_t running = 0;
        for (uint32_t i = 0; i < o.eventsPerTrack; ++i) {
            // At least a quarter of the events share the tick of the one before, which exercises
            // the order of simultaneous events.
            uint32_t delta = r.below(4) == 0 ? 0 : r.below(100);
            // tick is 32 bits wide and these deltas average about 2^26. A track of 3000 events
            // would draw around 60 of them, close to the wrap at 2^32, so long tracks need
            // hugeDeltas off.
            if (o.hugeDeltas && r.below(50) == 0) delta = r.below(1u << 27);
            tick += delta;
            putVlq(body, delta);
            TrackEvent e;
            e.mTime = tick;
            uint32_t kind = r.below(100);
            if (kind < 70) {
                static const uint8_t highs[] = {0x80, 0x90, 0x90, 0x90, 0xA0, 0xB0, 0xB0, 0xC0, 0xD0, 0xE0};
                // Repeated table entries are weights: three in ten messages are 0x90. Only
                // channels 0 to 2 occur, so equal status bytes in a row are common enough for
                // running status.
                e.status = static_cast<uint8_t>(highs[r.below(10)] | r.below(3));
                // The mask E0 maps both C0 and D0 to C0, the two kinds with a single data byte; E0
                // stays E0 and gets two.
                int n = (e.status & 0xE0) == 0xC0 ? 1 : 2;
                for (int k = 0; k < n; ++k) e.data.push_back(static_cast<uint8_t>(r.below(128)));
                // A repeated status byte is left out, except about one time in eight, so both
                // spellings occur. The expected event is the same either way.
                if (e.status != running || r.below(8) == 0) body.push_back(e.status);
                running = e.status;
            } else if (kind < 80) {
                e.status = 0xF0;
                uint32_t n = r.below(12);
                for (uint32_t k = 0; k < n; ++k) e.data.push_back(static_cast<uint8_t>(r.below(128)));
                if (o.escapeSysex && r.below(4) == 0) {
                    e.status = 0xF7; // a packet continuing a divided message, no closing F7
                } else {
                    // The closing F7 is part of the data and counted in the length: 5 random bytes
                    // give a length of 6.
                    e.data.push_back(0xF7);
                }
                body.push_back(e.status);
                putVlq(body, static_cast<uint32_t>(e.data.size()));
                // No channel status is 0, so the next channel message writes its status byte in
                // full.
                running = 0;
            } else {
                e.status = 0xFF;
                static const uint8_t plain[] = {0x01, 0x03, 0x06, 0x51, 0x58, 0x21, 0x7F};
                static const uint8_t odd[] = {0x60, 0x0F, 0x01};
                e.type = o.oddMeta && r.below(5) == 0 ? odd[r.below(3)] : plain[r.below(7)];
                // Tempo, time signature and port events have fixed lengths. The others get 0 to 8
                // bytes with oddMeta and 1 to 8 without it.
                uint32_t n = e.type == 0x51 ? 3 : e.type == 0x58 ? 4 : e.type == 0x21 ? 1 : r.below(o.oddMeta ? 9 : 8) + (o.oddMeta ? 0 : 1);
                for (uint32_t k = 0; k < n; ++k) {
                    // Keeps interpreted values in range: exponent 0 to 4, numerator 1 to 12, and a
                    // first tempo byte of at least 1, so a tempo is never below 65536
                    // microseconds.
                    if (e.type == 0x58 && k == 1)
                        e.data.push_back(static_cast<uint8_t>(r.below(5)));
                    else if (e.type == 0x58 && k == 0)
                        e.data.push_back(static_cast<uint8_t>(1 + r.below(12)));
                    else if (e.type == 0x51)
                        e.data.push_back(static_cast<uint8_t>(k == 0 ? 1 + r.below(20) : r.below(256)));
                    else if (e.type == 0x21)
                        e.data.push_back(static_cast<uint8_t>(r.below(16)));
                    else
                        e.data.push_back(static_cast<uint8_t>('a' + r.below(26)));
                }
                body.push_back(0xFF);
                body.push_back(e.type);
                putVlq(body, static_cast<uint32_t>(e.data.size()));
            }
            body.insert(body.end(), e.data.begin(), e.data.end());
            evs.push_back(std::move(e));
        }
        // End of track goes into the image but not into evs, so a reader that listed it as an
        // event would fail the comparison.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        g.image.insert(g.image.end(), {'M', 'T', 'r', 'k'});
        // The big-endian chunk length includes the end-of-track bytes, so the body must be
        // complete by now.
        for (int s = 24; s >= 0; s -= 8) g.image.push_back(static_cast<uint8_t>(body.size() >> s));
        g.image.insert(g.image.end(), body.begin(), body.end());
        g.tracks.push_back(std::move(evs));
    }
    return g;
}

} // namespace kw::test
