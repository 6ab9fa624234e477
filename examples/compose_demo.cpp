// Composes the demo song with the library's own editing calls and writes it
// as a Standard MIDI File: four tracks (conductor, piano, bass, drums), a
// tempo change and a time-signature change into 3/4 and back, bank select and
// program changes, controller moves that a player must chase when it starts
// in the middle, a pitch-bend slide and a System Exclusive message.
//
//   compose_demo [OUT.mid]     (default: kwmidi_demo.mid)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kwmidi.h"

namespace {

constexpr int16_t kDivision = 96;  // ticks per quarter note
constexpr uint32_t kQuarter = kDivision;
constexpr uint32_t kMeasure44 = 4 * kQuarter;
constexpr uint32_t kMeasure34 = 3 * kQuarter;
// Measures 1-4 in 4/4, 5-8 in 3/4, measure 9 in 4/4 again.
constexpr uint32_t kWaltzStart = 4 * kMeasure44;
constexpr uint32_t kCodaStart = kWaltzStart + 4 * kMeasure34;

enum Track : int16_t { kConductor = 0, kPiano = 1, kBass = 2, kDrums = 3 };

MIDIEvent *makeEvent(int16_t track, uint32_t tick, uint8_t status, uint8_t type,
                     std::initializer_list<uint8_t> data) {
    MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(data.size()));
    e->mTime = tick;
    e->track = track;
    e->status = status;
    e->type = type;
    e->flags = 0;
    std::memcpy(e->data, data.begin(), data.size());
    return e;
}

// Appends at the end of the list; MIDISort puts everything in time order later.
void add(MIDISong &song, int16_t track, uint32_t tick, uint8_t status,
         std::initializer_list<uint8_t> data) {
    MIDIInsert(&song, song.last, makeEvent(track, tick, status, 0, data));
}

void addMeta(MIDISong &song, int16_t track, uint32_t tick, uint8_t type, const char *text) {
    size_t n = std::strlen(text);
    MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(n));
    e->mTime = tick;
    e->track = track;
    e->status = 0xFF;
    e->type = type;
    e->flags = 0;
    std::memcpy(e->data, text, n);
    MIDIInsert(&song, song.last, e);
}

void addMetaBytes(MIDISong &song, int16_t track, uint32_t tick, uint8_t type,
                  std::initializer_list<uint8_t> data) {
    MIDIInsert(&song, song.last, makeEvent(track, tick, 0xFF, type, data));
}

void note(MIDISong &song, int16_t track, uint8_t channel, uint32_t tick, uint32_t length,
          uint8_t key, uint8_t velocity) {
    add(song, track, tick, static_cast<uint8_t>(0x90 | channel), {key, velocity});
    add(song, track, tick + length, static_cast<uint8_t>(0x80 | channel), {key, 64});
}

void conductor(MIDISong &song) {
    addMeta(song, kConductor, 0, 0x03, "kwmidi demo");
    addMeta(song, kConductor, 0, 0x02, "composed by the kwmidi examples");
    // General MIDI System On, so a sound module starts from a known state.
    MIDIInsert(&song, song.last, makeEvent(kConductor, 0, 0xF0, 0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    addMetaBytes(song, kConductor, 0, 0x51, {0x07, 0xA1, 0x20});  // 500000 us: 120 bpm
    addMetaBytes(song, kConductor, 0, 0x58, {4, 2, 24, 8});       // 4/4
    addMetaBytes(song, kConductor, 0, 0x59, {0, 0});              // C major
    addMeta(song, kConductor, 0, 0x06, "A");
    addMetaBytes(song, kConductor, kWaltzStart, 0x51, {0x09, 0x27, 0xC0});  // 600000 us: 100 bpm
    addMetaBytes(song, kConductor, kWaltzStart, 0x58, {3, 2, 24, 8});       // 3/4
    addMeta(song, kConductor, kWaltzStart, 0x06, "B (waltz)");
    addMetaBytes(song, kConductor, kCodaStart, 0x51, {0x0A, 0x2C, 0x2B});  // 666667 us: 90 bpm
    addMetaBytes(song, kConductor, kCodaStart, 0x58, {4, 2, 24, 8});
    addMeta(song, kConductor, kCodaStart, 0x06, "Coda");
}

void piano(MIDISong &song) {
    const uint8_t ch = 0;
    addMeta(song, kPiano, 0, 0x03, "Piano");
    add(song, kPiano, 0, 0xB0 | ch, {0, 0});    // bank select MSB
    add(song, kPiano, 0, 0xB0 | ch, {32, 0});   // bank select LSB
    add(song, kPiano, 0, 0xC0 | ch, {0});       // Acoustic Grand Piano
    add(song, kPiano, 0, 0xB0 | ch, {7, 90});   // volume
    add(song, kPiano, 0, 0xB0 | ch, {10, 50});  // pan a little left
    add(song, kPiano, 0, 0xB0 | ch, {91, 40});  // reverb

    // Measures 1-4: a tune over C, Am, F, G in quarters and eighths.
    static const uint8_t tune[4][6] = {{64, 67, 72, 67, 64, 60},
                                       {69, 72, 76, 72, 69, 64},
                                       {65, 69, 72, 77, 72, 69},
                                       {67, 71, 74, 79, 74, 71}};
    static const uint32_t lengths[6] = {kQuarter,     kQuarter,     kQuarter / 2,
                                        kQuarter / 2, kQuarter / 2, kQuarter / 2};
    for (uint32_t m = 0; m < 4; ++m) {
        uint32_t t = m * kMeasure44;
        // Expression swells through the phrase: a player starting later chases the last value.
        add(song, kPiano, t, 0xB0 | ch, {11, static_cast<uint8_t>(80 + 12 * m)});
        for (int i = 0; i < 6; ++i) {
            note(song, kPiano, ch, t, lengths[i] - 4, tune[m][i],
                 static_cast<uint8_t>(i == 0 ? 100 : 80));
            t += lengths[i];
        }
    }
    // Measures 5-8: waltz, melody note on one, chord on two and three, pedal held per measure.
    static const uint8_t waltz[4][4] = {
        {72, 60, 64, 67}, {77, 60, 65, 69}, {79, 59, 62, 67}, {76, 60, 64, 67}};
    for (uint32_t m = 0; m < 4; ++m) {
        uint32_t t = kWaltzStart + m * kMeasure34;
        add(song, kPiano, t, 0xB0 | ch, {64, 127});
        note(song, kPiano, ch, t, kMeasure34 - 8, waltz[m][0], 96);
        for (uint32_t beat = 1; beat < 3; ++beat)
            for (int k = 1; k < 4; ++k)
                note(song, kPiano, ch, t + beat * kQuarter, kQuarter - 8, waltz[m][k], 64);
        add(song, kPiano, t + kMeasure34 - 4, 0xB0 | ch, {64, 0});
    }
    // Measure 9: the last chord, fading out.
    for (uint8_t key : {60, 64, 67, 72})
        note(song, kPiano, ch, kCodaStart, kMeasure44 - 8, key, 90);
    for (uint32_t i = 1; i <= 3; ++i)
        add(song, kPiano, kCodaStart + i * kQuarter, 0xB0 | ch,
            {7, static_cast<uint8_t>(90 - 20 * i)});
}

void bass(MIDISong &song) {
    const uint8_t ch = 1;
    addMeta(song, kBass, 0, 0x03, "Bass");
    add(song, kBass, 0, 0xB0 | ch, {0, 0});
    add(song, kBass, 0, 0xC0 | ch, {33});  // Electric Bass (finger)
    add(song, kBass, 0, 0xB0 | ch, {7, 100});
    add(song, kBass, 0, 0xB0 | ch, {10, 78});
    static const uint8_t roots[4] = {36, 33, 41, 43};
    for (uint32_t m = 0; m < 4; ++m)
        for (uint32_t half = 0; half < 2; ++half)
            note(song, kBass, ch, m * kMeasure44 + half * 2 * kQuarter, 2 * kQuarter - 8,
                 static_cast<uint8_t>(roots[m] + (half ? 7 : 0)), 96);
    static const uint8_t waltzRoots[4] = {36, 41, 43, 36};
    for (uint32_t m = 0; m < 4; ++m)
        note(song, kBass, ch, kWaltzStart + m * kMeasure34, kQuarter - 8, waltzRoots[m], 100);
    note(song, kBass, ch, kCodaStart, kMeasure44 - 8, 36, 100);
}

void drums(MIDISong &song) {
    const uint8_t ch = 9;  // channel 10
    addMeta(song, kDrums, 0, 0x03, "Drums");
    add(song, kDrums, 0, 0xB0 | ch, {0, 0});
    add(song, kDrums, 0, 0xC0 | ch, {0});  // standard kit
    add(song, kDrums, 0, 0xB0 | ch, {7, 110});
    auto hit = [&](uint32_t tick, uint8_t key, uint8_t velocity) {
        // Drums end their notes with note on, velocity 0.
        add(song, kDrums, tick, 0x90 | ch, {key, velocity});
        add(song, kDrums, tick + kQuarter / 4, 0x90 | ch, {key, 0});
    };
    for (uint32_t m = 0; m < 4; ++m) {
        uint32_t t = m * kMeasure44;
        for (uint32_t e = 0; e < 8; ++e) hit(t + e * kQuarter / 2, 42, e % 2 ? 60 : 90);
        hit(t, 36, 110);
        hit(t + 2 * kQuarter, 36, 100);
        hit(t + kQuarter, 38, 100);
        hit(t + 3 * kQuarter, 38, 105);
    }
    for (uint32_t m = 0; m < 4; ++m) {
        uint32_t t = kWaltzStart + m * kMeasure34;
        hit(t, 36, 100);
        hit(t + kQuarter, 42, 70);
        hit(t + 2 * kQuarter, 42, 70);
    }
    hit(kCodaStart, 36, 110);
    hit(kCodaStart, 49, 100);  // crash cymbal
}

// A slide up into the waltz on the bass, placed by time with MIDIInsertM,
// which needs a current index before every insertion.
void bassSlide(MIDISong &song) {
    const uint32_t from = kWaltzStart - kQuarter;
    for (uint32_t i = 0; i <= 8; ++i) {
        MIDIIndex(&song);
        uint32_t value = 8192 + i * 512;  // up to a whole tone with the usual range of 2
        if (value > 16383) value = 16383;
        MIDIInsertM(&song, makeEvent(kBass, from + i * (kQuarter / 8), 0xE1, 0,
                                     {static_cast<uint8_t>(value & 0x7F),
                                      static_cast<uint8_t>(value >> 7)}));
    }
    MIDIIndex(&song);
    MIDIInsertM(&song, makeEvent(kBass, kWaltzStart, 0xE1, 0, {0x00, 0x40}));  // back to the centre
}

}  // namespace

int main(int argc, char **argv) {
    const char *out = argc > 1 ? argv[1] : "kwmidi_demo.mid";
    MIDISong song{};  // a zero-filled record is an empty song
    song.format = 1;
    song.division = kDivision;
    MIDIInsertTrks(&song, 0, 4);

    conductor(song);
    piano(song);
    bass(song);
    drums(song);
    MIDISort(&song);
    MIDITime(&song);
    bassSlide(song);

    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    std::FILE *f = std::fopen(out, "wb");
    if (!f) {
        std::perror(out);
        std::free(image);
        return 1;
    }
    bool ok = std::fwrite(image, 1, length, f) == length;
    ok = std::fclose(f) == 0 && ok;
    std::free(image);
    if (!ok) {
        std::perror(out);
        return 1;
    }
    std::printf("%s: %u bytes\n", out, length);
    return 0;
}
