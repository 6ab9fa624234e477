/*
 * Collects the sung words of a MIDI song as timed UTF-8 syllables and answers which line is being
 * sung at a tick. Lyrics::find builds the list: it picks the lyric events, or else the texts of a
 * karaoke track, guesses one encoding for all of them, marks line starts and converts each piece.
 * The queries only search that list, through sungAt. They need it in rising tick order, and find
 * does no sorting of its own, so the order rests on the song's event list.
 */
#include "lyrics.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace kw::host {

namespace {

bool validUtf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<uint8_t>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t more;
        uint32_t least;
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            least = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            least = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and this check keeps the loop
        // below inside the string.
        if (s.size() - i <= more) return false;
        uint32_t code = c & (0x3Fu >> more);
        for (size_t k = 1; k <= more; ++k) {
            const auto b = static_cast<uint8_t>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            code = code << 6 | (b & 0x3Fu);
        }
        // Refuses overlong forms (C0 80 decodes to 0, below the 0x80 that two bytes must reach),
        // surrogates and codes above the Unicode limit.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// `clean` turns false if the encoding can't be opened, in which case the bytes come back
// unchanged, or if a byte had to be replaced.
std::string convert(const std::string &bytes, const char *from, bool &clean) {
    clean = true;
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        clean = false;
        return bytes;
    }
    std::string out;
    std::string in = bytes;
    char *inp = in.data();
    size_t inLeft = in.size();
    char buf[256];
    while (inLeft > 0) {
        char *outp = buf;
        size_t outLeft = sizeof buf;
        size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
        // What was converted before a stop is kept first. E2BIG only means that buf is full and
        // another round is due; after other errors, stepping over one byte lets the loop end.
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // A byte with no character: the replacement character, and on.
            clean = false;
            out += "\xEF\xBF\xBD";
            ++inp;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

// Kana in UTF-8: U+3040-U+30FF (E3 81 80 - E3 83 BF) and the half-width
// forms U+FF61-U+FF9F (EF BD A1 - EF BE 9F).
size_t countKana(const std::string &utf8, size_t &wide) {
    size_t kana = 0;
    wide = 0;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // Kana count here too, as this is the total that guessTextEncoding measures them against.
        if (n > 1) ++wide;
        if (n == 3 && i + 2 < utf8.size()) {
            const auto b1 = static_cast<uint8_t>(utf8[i + 1]);
            const auto b2 = static_cast<uint8_t>(utf8[i + 2]);
            if (c == 0xE3 && (b1 == 0x81 || b1 == 0x82 || b1 == 0x83)) ++kana;
            if (c == 0xEF && ((b1 == 0xBD && b2 >= 0xA1) || (b1 == 0xBE && b2 <= 0x9F))) ++kana;
        }
        i += n;
    }
    return kana;
}

}  // namespace

std::string guessTextEncoding(const std::string &bytes) {
    // Plain ASCII passes here too, so the guesses below see only text with other bytes.
    if (validUtf8(bytes)) return "UTF-8";
    bool clean = false;
    std::string japanese = convert(bytes, "SHIFT_JIS", clean);
    if (clean) {
        // At least a third of the characters beyond ASCII must be kana: 4 of 10 pass (12 >= 10), 3
        // of 10 don't (9 < 10).
        size_t wide = 0;
        const size_t kana = countKana(japanese, wide);
        // Japanese lyrics are written largely in kana; Latin text misread as
        // Shift-JIS gives stray ideographs instead.
        if (wide > 0 && kana * 3 >= wide) return "Shift-JIS";
    }
    return "Windows-1252";
}

std::string toUtf8(const std::string &bytes, const std::string &encoding) {
    if (encoding == "UTF-8") return bytes;
    bool clean = false;
    return convert(bytes, encoding == "Shift-JIS" ? "SHIFT_JIS" : "WINDOWS-1252", clean);
}

Lyrics Lyrics::find(const MIDISong &song) {
    struct Raw {
        uint32_t tick;
        std::string bytes;
        int16_t track;
    };
    std::vector<Raw> lyric, text;
    // A karaoke file marks its words track with `@` lines (@KMIDI KARAOKE
    // FILE, @T title, @L language, ...); its words are that track's texts.
    int karaokeTrack = -1;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status != 0xFF || (e->type != 0x05 && e->type != 0x01)) continue;
        std::string bytes(reinterpret_cast<const char *>(e->data), e->length);
        if (e->type == 0x05) {
            lyric.push_back({e->mTime, bytes, e->track});
            continue;
        }
        if (karaokeTrack < 0 && bytes.size() >= 2 && bytes[0] == '@' &&
            std::string("KVILTW").find(bytes[1]) != std::string::npos)
            karaokeTrack = e->track;
        text.push_back({e->mTime, bytes, e->track});
    }
    const bool karaoke = karaokeTrack >= 0;
    if (lyric.empty() && karaoke)
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [&](const Raw &r) { return r.track != karaokeTrack; }),
                   text.end());
    // Lyric events win when there are any, even in a karaoke file; texts without a karaoke mark
    // give an empty result.
    std::vector<Raw> &words = !lyric.empty() ? lyric : text;
    Lyrics result;
    if (lyric.empty() && !karaoke) return result;
    // The guess is made on all words together, since a single syllable may be too short to tell.
    std::string all;
    for (const Raw &r : words) all += r.bytes;
    result.encoding_ = guessTextEncoding(all);
    bool breakNext = true;
    for (const Raw &r : words) {
        std::string t = r.bytes;
        if (lyric.empty() && !t.empty() && t[0] == '@') continue;  // karaoke header
        Syllable s;
        s.tick = r.tick;
        s.newLine = breakNext;
        breakNext = false;
        // `/` and `\` in front break the line (and the paragraph); a line end
        // behind the word breaks before the next one.
        while (!t.empty() && (t[0] == '/' || t[0] == '\\')) {
            s.newLine = true;
            t.erase(0, 1);
        }
        while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) {
            breakNext = true;
            t.pop_back();
        }
        s.text = toUtf8(t, result.encoding_);
        result.syllables_.push_back(std::move(s));
    }
    return result;
}

// The syllable being sung at `tick`: the last one at or before it, or -1.
static long sungAt(const std::vector<Syllable> &syllables, uint32_t tick) {
    // upper_bound finds the first later syllable, so the one before it is current. With ticks 0,
    // 10, 10, 20, tick 10 gives 3 - 1 = 2, the last of the two that share it.
    auto it = std::upper_bound(syllables.begin(), syllables.end(), tick,
                               [](uint32_t t, const Syllable &s) { return t < s.tick; });
    return static_cast<long>(it - syllables.begin()) - 1;
}

// Walks back to the nearest syllable that opens a line; -1 passes through when nothing has been
// sung yet.
long Lyrics::lineStartAt(uint32_t tick) const {
    long at = sungAt(syllables_, tick);
    while (at > 0 && !syllables_[static_cast<size_t>(at)].newLine) --at;
    return at;
}

std::string Lyrics::lineAt(uint32_t tick, const std::string &markOn,
                           const std::string &markOff) const {
    const long current = sungAt(syllables_, tick);
    const long start = lineStartAt(tick);
    if (current < 0) return "";
    std::string line;
    // Stops at the current syllable, so the line grows as it is sung, and only that last piece
    // gets the marks.
    for (long i = start; i <= current; ++i) {
        const std::string &text = syllables_[static_cast<size_t>(i)].text;
        line += i == current ? markOn + text + markOff : text;
    }
    return line;
}

std::vector<std::string> Lyrics::linesSungBetween(uint32_t from, uint32_t to) const {
    std::vector<std::string> lines;
    if (to <= from) return lines;
    // A syllable at `from` is left out and one at `to` is included, so calls with adjoining ranges
    // visit none twice.
    for (long i = sungAt(syllables_, from) + 1, last = sungAt(syllables_, to); i <= last; ++i)
        lines.push_back(lineAt(syllables_[static_cast<size_t>(i)].tick, "", ""));
    return lines;
}

}  // namespace kw::host
