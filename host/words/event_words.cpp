/*
 * Turns MIDI messages, meta events and warning bits into readable words. A message enters through
 * describeMessage, which picks by status byte between the channel decoder, the meta decoder and
 * its own system cases; describeEvent only unpacks an event into that call. The decoders check a
 * payload's length before they read fixed positions in it and fall back to a hex dump when it is
 * too short or doesn't fit. Names come from constant tables and switches, so no state is kept
 * between calls.
 */
#include "event_words.h"

#include <cstdarg>
#include <cstdio>

namespace kw::host {

namespace {

const char *const kNoteNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                    "F#", "G",  "G#", "A",  "A#", "B"};

// General MIDI order, indexed by the program byte as sent, so the first entry is program 0. The
// 128 entries must all stay in place, because programName tests only against 128 before it
// indexes.
const char *const kPrograms[128] = {"Acoustic Grand Piano",
                                    "Bright Acoustic Piano",
                                    "Electric Grand Piano",
                                    "Honky-tonk Piano",
                                    "Electric Piano 1",
                                    "Electric Piano 2",
                                    "Harpsichord",
                                    "Clavinet",
                                    "Celesta",
                                    "Glockenspiel",
                                    "Music Box",
                                    "Vibraphone",
                                    "Marimba",
                                    "Xylophone",
                                    "Tubular Bells",
                                    "Dulcimer",
                                    "Drawbar Organ",
                                    "Percussive Organ",
                                    "Rock Organ",
                                    "Church Organ",
                                    "Reed Organ",
                                    "Accordion",
                                    "Harmonica",
                                    "Tango Accordion",
                                    "Acoustic Guitar (nylon)",
                                    "Acoustic Guitar (steel)",
                                    "Electric Guitar (jazz)",
                                    "Electric Guitar (clean)",
                                    "Electric Guitar (muted)",
                                    "Overdriven Guitar",
                                    "Distortion Guitar",
                                    "Guitar Harmonics",
                                    "Acoustic Bass",
                                    "Electric Bass (finger)",
                                    "Electric Bass (pick)",
                                    "Fretless Bass",
                                    "Slap Bass 1",
                                    "Slap Bass 2",
                                    "Synth Bass 1",
                                    "Synth Bass 2",
                                    "Violin",
                                    "Viola",
                                    "Cello",
                                    "Contrabass",
                                    "Tremolo Strings",
                                    "Pizzicato Strings",
                                    "Orchestral Harp",
                                    "Timpani",
                                    "String Ensemble 1",
                                    "String Ensemble 2",
                                    "Synth Strings 1",
                                    "Synth Strings 2",
                                    "Choir Aahs",
                                    "Voice Oohs",
                                    "Synth Voice",
                                    "Orchestra Hit",
                                    "Trumpet",
                                    "Trombone",
                                    "Tuba",
                                    "Muted Trumpet",
                                    "French Horn",
                                    "Brass Section",
                                    "Synth Brass 1",
                                    "Synth Brass 2",
                                    "Soprano Sax",
                                    "Alto Sax",
                                    "Tenor Sax",
                                    "Baritone Sax",
                                    "Oboe",
                                    "English Horn",
                                    "Bassoon",
                                    "Clarinet",
                                    "Piccolo",
                                    "Flute",
                                    "Recorder",
                                    "Pan Flute",
                                    "Blown Bottle",
                                    "Shakuhachi",
                                    "Whistle",
                                    "Ocarina",
                                    "Lead 1 (square)",
                                    "Lead 2 (sawtooth)",
                                    "Lead 3 (calliope)",
                                    "Lead 4 (chiff)",
                                    "Lead 5 (charang)",
                                    "Lead 6 (voice)",
                                    "Lead 7 (fifths)",
                                    "Lead 8 (bass + lead)",
                                    "Pad 1 (new age)",
                                    "Pad 2 (warm)",
                                    "Pad 3 (polysynth)",
                                    "Pad 4 (choir)",
                                    "Pad 5 (bowed)",
                                    "Pad 6 (metallic)",
                                    "Pad 7 (halo)",
                                    "Pad 8 (sweep)",
                                    "FX 1 (rain)",
                                    "FX 2 (soundtrack)",
                                    "FX 3 (crystal)",
                                    "FX 4 (atmosphere)",
                                    "FX 5 (brightness)",
                                    "FX 6 (goblins)",
                                    "FX 7 (echoes)",
                                    "FX 8 (sci-fi)",
                                    "Sitar",
                                    "Banjo",
                                    "Shamisen",
                                    "Koto",
                                    "Kalimba",
                                    "Bagpipe",
                                    "Fiddle",
                                    "Shanai",
                                    "Tinkle Bell",
                                    "Agogo",
                                    "Steel Drums",
                                    "Woodblock",
                                    "Taiko Drum",
                                    "Melodic Tom",
                                    "Synth Drum",
                                    "Reverse Cymbal",
                                    "Guitar Fret Noise",
                                    "Breath Noise",
                                    "Seashore",
                                    "Bird Tweet",
                                    "Telephone Ring",
                                    "Helicopter",
                                    "Applause",
                                    "Gunshot"};

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    // vsnprintf cuts the result at 255 characters and still ends it with a null. Callers therefore
    // format only numbers and short names here and append hex dumps and event text outside the
    // call, where this limit doesn't apply.
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string quoted(const uint8_t *data, size_t length) {
    // escapedText turns quotes inside the data into \x22, so the two added here are the only bare
    // ones.
    return "\"" + escapedText(data, length) + "\"";
}

// Most significant byte first: 07 A1 20 gives 0x07A120, which is 500000. Past four bytes the
// earliest would be shifted out; the calls here pass two or three.
uint32_t bigEndian(const uint8_t *data, size_t length) {
    uint32_t v = 0;
    for (size_t i = 0; i < length; ++i) v = (v << 8) | data[i];
    return v;
}

// A case whose length check fails breaks to the last line, which prints the type's name, the
// length and the raw bytes. A new case must therefore return when it succeeds and break when the
// length is wrong.
std::string describeMeta(uint8_t type, const uint8_t *data, size_t length) {
    switch (type) {
        case 0x00:
            if (length == 2) return format("sequence number %u", bigEndian(data, 2));
            break;
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x07:
        case 0x08:
        case 0x09:
            return std::string(metaName(type)) + " " + quoted(data, length);
        case 0x20:
            // Shown from 1, like the channel numbers in describeChannel: a byte of 9 reads as
            // channel 10.
            if (length == 1) return format("channel prefix %u", data[0] + 1u);
            break;
        case 0x21:
            if (length >= 1) return format("port %u", data[0]);
            break;
        case 0x2F:
            return "end of track";
        case 0x51:
            if (length == 3) {
                uint32_t tempo = bigEndian(data, 3);
                // Zero is answered here because the next step divides by the tempo.
                if (tempo == 0) return "tempo 0 us per quarter";
                // Beats per minute with two decimals, in integers so every machine prints the same.
                uint64_t bpm100 = (6000000000ull + tempo / 2) / tempo;
                // Adding half the divisor rounds to the nearest hundredth: for 450000 us,
                // (6000000000 + 225000) / 450000 is 13333, printed as 133.33 bpm. The casts match
                // %llu, since uint64_t may be another type of the same width.
                return format("tempo %u us per quarter (%llu.%02llu bpm)", tempo,
                              static_cast<unsigned long long>(bpm100 / 100),
                              static_cast<unsigned long long>(bpm100 % 100));
            }
            break;
        case 0x54:
            // Only the low five bits of the first byte are the hour; the MIDI file format keeps
            // the frame rate above them, and it is not printed. 0x61 reads as hour 01.
            if (length == 5)
                return format("SMPTE offset %02u:%02u:%02u:%02u.%02u", data[0] & 0x1Fu, data[1],
                              data[2], data[3], data[4]);
            break;
        case 0x58:
            // The second byte is a power of two for the lower number: 6 and 3 give 6/8. Taking it
            // modulo 32 keeps the shift below the width of the 64-bit value, whatever the byte
            // holds.
            if (length == 4)
                return format("time signature %u/%llu (%u clocks per click, %u 32nds per quarter)",
                              data[0], 1ull << (data[1] % 32u), data[2], data[3]);
            break;
        case 0x59:
            if (length == 2) {
                // The count is signed, negative for flats and positive for sharps: byte 0xFD
                // becomes -3 and picks entry 4, Eb major or C minor.
                int sf = static_cast<int8_t>(data[0]);
                // Both tables run from seven flats to seven sharps, so entry 7 is the key with
                // neither, C major or A minor. They must stay in step, since one index serves
                // both.
                static const char *const majors[15] = {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C",
                                                       "G",  "D",  "A",  "E",  "B",  "F#", "C#"};
                static const char *const minors[15] = {"Ab", "Eb", "Bb", "F",  "C",  "G",  "D", "A",
                                                       "E",  "B",  "F#", "C#", "G#", "D#", "A#"};
                // This check has to come before the indexing; a count or mode outside the range
                // ends up in the hex form below.
                if (sf >= -7 && sf <= 7 && data[1] <= 1)
                    return format("key signature %s %s", (data[1] ? minors : majors)[sf + 7],
                                  data[1] ? "minor" : "major");
            }
            break;
        case 0x7F:
            return "sequencer specific " + hexBytes(data, length);
        default:
            return format("meta 0x%02X ", type) + hexBytes(data, length);
    }
    // A known meta type whose length does not fit its meaning.
    return format("%s (length %zu) ", metaName(type), length) + hexBytes(data, length);
}

// Starts with the channel, counted from 1, and adds the words for the message kind.
// describeMessage passes only 0x80 to 0xEF, so the default of the switch can stand for pitch bend.
std::string describeChannel(uint8_t status, const uint8_t *data, size_t length) {
    unsigned ch = (status & 0x0Fu) + 1u;
    unsigned kind = status & 0xF0u;
    size_t need = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
    // Past this line `need` bytes can be read without asking again. A note on with just its key,
    // 90 3C, comes out as "ch 1 incomplete message 3C".
    if (length < need) return format("ch %u incomplete message ", ch) + hexBytes(data, length);
    std::string s = format("ch %u ", ch);
    unsigned d0 = data[0], d1 = need > 1 ? data[1] : 0;
    switch (kind) {
        case 0x80:
            s += format("note off %s (%u) velocity %u", noteName(d0).c_str(), d0, d1);
            break;
        case 0x90:
            // MIDI treats a note on with velocity 0 as a note off, and isNoteStart keeps the same
            // rule. The wording still tells which status was sent.
            if (d1 == 0)
                s += format("note off %s (%u) (note on, velocity 0)", noteName(d0).c_str(), d0);
            else
                s += format("note on %s (%u) velocity %u", noteName(d0).c_str(), d0, d1);
            break;
        case 0xA0:
            s += format("key pressure %s (%u) %u", noteName(d0).c_str(), d0, d1);
            break;
        case 0xB0: {
            const char *name = controllerName(d0);
            if (*name)
                s += format("control %u %s = %u", d0, name, d1);
            else
                s += format("control %u = %u", d0, d1);
            break;
        }
        case 0xC0:
            // Channel 10 chooses drum kits, not instruments.
            if ((status & 0x0F) == 9)
                s += format("program %u (drum kit)", d0);
            else
                s += format("program %u (%s)", d0, programName(d0));
            break;
        case 0xD0:
            s += format("channel pressure %u", d0);
            break;
        default: {
            // Two 7-bit halves, the low one first, form 0 to 16383, and the centre 8192 is taken
            // off. Data 00 40 gives +0, 00 00 gives -8192 and 7F 7F gives +8191. The masks keep a
            // malformed top bit out of the sum.
            int bend = static_cast<int>(((d1 & 0x7Fu) << 7) | (d0 & 0x7Fu)) - 8192;
            s += format("pitch bend %+d", bend);
            break;
        }
    }
    // Surplus bytes are shown, not dropped: 90 3C 40 3E 40 ends in "velocity 64 + 3E 40".
    if (length > need) s += " + " + hexBytes(data + need, length - need);
    return s;
}

}  // namespace

std::string noteName(unsigned key) {
    // Key 60 is entry 0 in octave 60 / 12 - 1, so C4, and key 69 is A4. The cast comes before the
    // subtraction so that keys 0 to 11 get octave -1 instead of a wrapped unsigned number.
    return kNoteNames[key % 12] + std::to_string(static_cast<int>(key / 12) - 1);
}

// Returns string literals, so the pointer stays valid and must not be freed. Numbers without a
// case give the empty string, never null, and describeChannel looks at its first character to
// leave the name out.
const char *controllerName(unsigned c) {
    switch (c) {
        case 0:
            return "bank select";
        case 1:
            return "modulation";
        case 2:
            return "breath";
        case 4:
            return "foot";
        case 5:
            return "portamento time";
        case 6:
            return "data entry";
        case 7:
            return "volume";
        case 8:
            return "balance";
        case 10:
            return "pan";
        case 11:
            return "expression";
        case 32:
            return "bank select LSB";
        case 38:
            return "data entry LSB";
        case 64:
            return "sustain";
        case 65:
            return "portamento";
        case 66:
            return "sostenuto";
        case 67:
            return "soft pedal";
        case 68:
            return "legato";
        case 71:
            return "resonance";
        case 72:
            return "release time";
        case 73:
            return "attack time";
        case 74:
            return "brightness";
        case 84:
            return "portamento control";
        case 91:
            return "reverb";
        case 92:
            return "tremolo";
        case 93:
            return "chorus";
        case 94:
            return "celeste";
        case 95:
            return "phaser";
        case 96:
            return "data increment";
        case 97:
            return "data decrement";
        case 98:
            return "NRPN LSB";
        case 99:
            return "NRPN MSB";
        case 100:
            return "RPN LSB";
        case 101:
            return "RPN MSB";
        case 120:
            return "all sound off";
        case 121:
            return "reset all controllers";
        case 122:
            return "local control";
        case 123:
            return "all notes off";
        case 124:
            return "omni off";
        case 125:
            return "omni on";
        case 126:
            return "mono on";
        case 127:
            return "poly on";
        default:
            return "";
    }
}

// A malformed data byte can be as high as 255, past the table, and gets "?".
const char *programName(unsigned program) { return program < 128 ? kPrograms[program] : "?"; }

// describeMeta puts these names in front of the text of types 1 to 9 and uses them to label a
// known type of the wrong length. Each type that can break out of its switch needs a name here, or
// that line would say only "meta".
const char *metaName(unsigned type) {
    switch (type) {
        case 0x00:
            return "sequence number";
        case 0x01:
            return "text";
        case 0x02:
            return "copyright";
        case 0x03:
            return "track name";
        case 0x04:
            return "instrument";
        case 0x05:
            return "lyric";
        case 0x06:
            return "marker";
        case 0x07:
            return "cue point";
        case 0x08:
            return "program name";
        case 0x09:
            return "device name";
        case 0x20:
            return "channel prefix";
        case 0x21:
            return "port";
        case 0x2F:
            return "end of track";
        case 0x51:
            return "tempo";
        case 0x54:
            return "SMPTE offset";
        case 0x58:
            return "time signature";
        case 0x59:
            return "key signature";
        case 0x7F:
            return "sequencer specific";
        default:
            return "meta";
    }
}

std::string hexBytes(const uint8_t *bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(count * 3);
    for (size_t i = 0; i < count; ++i) {
        // The blank goes before each byte but the first, so none trails, and a count of 0 gives an
        // empty string.
        if (i) s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0x0F];
    }
    return s;
}

std::string escapedText(const uint8_t *bytes, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        uint8_t c = bytes[i];
        // Quote and backslash are printable but escaped too, so a backslash in the result always
        // begins an escape. Each byte is taken on its own: the UTF-8 pair C3 A9 becomes \xC3\xA9.
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
            s += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        }
    }
    return s;
}

std::string describeMessage(uint8_t status, uint8_t type, const uint8_t *data, size_t length) {
    // Channel messages carry the channel in the low four bits, so they are sorted out by range
    // before the switch on exact values. `type` matters only for 0xFF.
    if (status >= 0x80 && status < 0xF0) return describeChannel(status, data, length);
    switch (status) {
        case 0xFF:
            return describeMeta(type, data, length);
        case 0xF0:
            return format("system exclusive (%zu bytes) ", length) + hexBytes(data, length);
        case 0xF7:
            return format("system exclusive escape (%zu bytes) ", length) + hexBytes(data, length);
        case 0xF1:
            return "time code quarter frame " + hexBytes(data, length);
        case 0xF2:
            // The low seven bits come first: data 10 02 gives 2 * 128 + 16 = 272.
            if (length == 2)
                return format("song position %u", (data[1] & 0x7Fu) << 7 | (data[0] & 0x7Fu));
            break;
        case 0xF3:
            if (length == 1) return format("song select %u", data[0]);
            break;
        case 0xF6:
            return "tune request";
        case 0xF8:
            return "timing clock";
        case 0xFA:
            return "start";
        case 0xFB:
            return "continue";
        case 0xFC:
            return "stop";
        case 0xFE:
            return "active sensing";
        default:
            break;
    }
    // Reached by statuses without a case, values below 0x80 included, and by a song position or
    // song select of the wrong length: F3 without data gives "status 0xF3".
    std::string s = format("status 0x%02X", status);
    if (length) s += " " + hexBytes(data, length);
    return s;
}

std::string describeEvent(const MIDIEvent &event) {
    return describeMessage(event.status, event.type, event.data, event.length);
}

std::vector<std::string> warningWords(uint32_t flags) {
    // The result follows the order of these rows, so the lowest-bit-first order promised in the
    // header depends on where a new row is put.
    static const struct {
        uint32_t bit;
        const char *words;
    } table[] = {
        {MIDI_WARN_TEMPO, "tempo event of a length other than 3 bytes ignored"},
        {MIDI_WARN_HEADER,
         "header chunk not usable (bad length, format above 1, no tracks or division 0)"},
        {MIDI_WARN_FORMAT0, "format 0 file with a track count other than 1"},
        {MIDI_WARN_SYSTEM, "system message inside a track; the rest of that track was dropped"},
        {MIDI_WARN_NOSTATUS,
         "data byte without a status in force; the rest of that track was dropped"},
        {MIDI_WARN_TRACKEND, "track events do not end exactly at the end of their chunk"},
        {MIDI_WARN_CHUNK,
         "chunk of length 0 or reaching past the end of the file; reading stopped there"},
        {MIDI_WARN_NOHEADER, "no header chunk"},
        {MIDI_WARN_TRACKS, "header track count differs from the number of tracks read"},
        {MIDI_WARN_HEADER2, "a second header chunk after the first"},
        {MIDI_WARN_TIMESIG, "time signature event of a length other than 4 bytes ignored"},
    };
    std::vector<std::string> words;
    uint32_t known = 0;
    for (const auto &w : table) {
        known |= w.bit;
        if (flags & w.bit) words.emplace_back(w.words);
    }
    // One entry covers all leftover bits together, so a flag without a row above still shows up.
    if (flags & ~known) words.push_back(format("unknown warning bits 0x%X", flags & ~known));
    return words;
}

bool isNoteStart(const MIDIEvent &event) {
    // The mask drops the channel, so 0x90 to 0x9F all count. The length is tested before data[1]
    // is read, since an event may be too short to have a velocity.
    return (event.status & 0xF0) == 0x90 && event.length >= 2 && event.data[1] != 0;
}

}  // namespace kw::host
