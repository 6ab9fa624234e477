// The words of a song with lyrics (lyric meta events, or the text events of
// a karaoke file), decoded to UTF-8 and shown line by line as they are sung.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kwmidi.h"

namespace kw::host {

struct Syllable {
    uint32_t tick = 0;
    std::string text;  // UTF-8, without its break mark
    bool newLine = false;
};

class Lyrics {
  public:
    // The song's words: its lyric events, or, when it has none, the text
    // events of a karaoke file (`@` lines are its header, `/` and `\` break
    // lines and paragraphs).  Empty when the song has neither.
    static Lyrics find(const MIDISong &song);

    bool empty() const { return syllables_.empty(); }
    // "UTF-8", "Windows-1252" or "Shift-JIS": how the bytes were read.
    const std::string &encoding() const { return encoding_; }
    const std::vector<Syllable> &syllables() const { return syllables_; }

    // The line being sung at `tick`: its words up to the one being sung, that
    // one between the `mark` strings (reverse video on a terminal).  Empty
    // before the first word.
    std::string lineAt(uint32_t tick, const std::string &markOn, const std::string &markOff) const;
    // Each line as it stood when a syllable after `from` and up to `to` was
    // sung, oldest first, unmarked: what a log of the song shows when the
    // position is only looked at now and then.
    std::vector<std::string> linesSungBetween(uint32_t from, uint32_t to) const;
    // The first syllable of the line sung at `tick`, or -1.
    long lineStartAt(uint32_t tick) const;

  private:
    std::vector<Syllable> syllables_;
    std::string encoding_;
};

// Which encoding the bytes are in: "UTF-8" when they are valid UTF-8,
// "Shift-JIS" when they read as Japanese text in it, else "Windows-1252".
std::string guessTextEncoding(const std::string &bytes);
// The bytes in UTF-8; bytes the encoding has no character for become U+FFFD.
std::string toUtf8(const std::string &bytes, const std::string &encoding);

}  // namespace kw::host
