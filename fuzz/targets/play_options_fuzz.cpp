// libFuzzer target: the options of `kwhost play` (--from, --mute, --reset
// and the rest), as words separated by NUL bytes.  Options that were read
// are written back as words of their own and must read back the same; each
// value's own reader is also run on every word.
#define KW_FUZZ_TARGET "play_options_fuzz"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../fuzz_check.h"
#include "play/play_options.h"

using namespace kw::host;

namespace {

// Writes what parseStartPosition reads: 1500 milliseconds become "1500", and measure 3, beat 2,
// tick 0 become "3:2:0".
std::string formatPosition(const StartPosition &p) {
    if (!p.musical) return std::to_string(p.ms);
    return std::to_string(p.measure) + ":" + std::to_string(p.beat) + ":" + std::to_string(p.tick);
}

// Only the fields of the form in use count. The others are not written by formatPosition, so they
// could not be expected to come back.
bool samePosition(const StartPosition &a, const StartPosition &b) {
    if (a.musical != b.musical) return false;
    if (!a.musical) return a.ms == b.ms;
    return a.measure == b.measure && a.beat == b.beat && a.tick == b.tick;
}

// Runs of consecutive tracks as "a-b", others alone.
std::string formatTracks(const std::set<int> &tracks) {
    std::string text;
    for (auto it = tracks.begin(); it != tracks.end();) {
        // The inner loop moves the iterator past the whole run, which is why the for statement has
        // no step. For the tracks 1, 3 and 4 the first pass gives "1", the second stretches last
        // from 3 to 4, and the text becomes "1,3-4".
        int first = *it, last = first;
        while (++it != tracks.end() && *it == last + 1) last = *it;
        if (!text.empty()) text += ',';
        text += std::to_string(first);
        if (last != first) text += "-" + std::to_string(last);
    }
    return text;
}

// The bytes come without their leading F0, so it is put back here: 7E F7 becomes "F0 7e f7". The
// blanks and small letters also try a looser spelling than the one in the help text.
std::string formatReset(const std::vector<uint8_t> &bytes) {
    std::string text = "F0";
    // Room for the blank, two hex digits and the NUL.
    char hex[4];
    for (uint8_t b : bytes) {
        std::snprintf(hex, sizeof hex, " %02x", b);
        text += hex;
    }
    return text;
}

// Tries all three readers on the word, whatever option it may follow. A reader that refuses the
// word is passed over; one that accepts it must give values in range that read back the same.
void eachValue(const std::string &word) {
    if (auto pos = parseStartPosition(word)) {
        auto back = parseStartPosition(formatPosition(*pos));
        KW_EXPECT(back && samePosition(*back, *pos));
        if (pos->musical) KW_EXPECT(pos->measure >= 1 && pos->beat >= 1 && pos->tick <= 8191);
    }
    if (auto tracks = parseTrackList(word)) {
        // The set is sorted, so checking its first and last element bounds every track number.
        KW_EXPECT(!tracks->empty() && *tracks->begin() >= 0 && *tracks->rbegin() <= 32767);
        auto back = parseTrackList(formatTracks(*tracks));
        KW_EXPECT(back && *back == *tracks);
    }
    if (auto reset = parseResetMessage(word)) {
        KW_EXPECT(!reset->empty() && reset->size() <= 32 && reset->back() == 0xF7);
        // The bound leaves out the last byte, the F7 just checked; every byte before it must be a
        // data byte.
        for (size_t i = 0; i + 1 < reset->size(); ++i) KW_EXPECT((*reset)[i] < 0x80);
        auto back = parseResetMessage(formatReset(*reset));
        KW_EXPECT(back && *back == *reset);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> args = kw::fuzz::splitAtNul(data, size);
    // Done before the list is read as a whole, so that words in a list parsePlayOptions refuses
    // are still tried.
    for (const std::string &word : args) eachValue(word);

    std::string error;
    const auto options = parsePlayOptions(args, error);
    if (!options) {
        // A refusal has to come with a message, since runPlay shows it to the user.
        KW_EXPECT(!error.empty());
        return 0;
    }
    // The start position is written every time, even if it was not given; the other options only
    // when they hold something, as an empty value would not be the same as leaving the option out.
    std::vector<std::string> again = {"--from", formatPosition(options->from)};
    if (!options->mute.empty()) again.insert(again.end(), {"--mute", formatTracks(options->mute)});
    if (!options->reset.empty())
        again.insert(again.end(), {"--reset", formatReset(options->reset)});
    if (!options->player.empty()) again.insert(again.end(), {"--player", options->player});
    // A file name that looks like an option is written after the others.
    again.push_back(options->file);
    if (!options->pluginArgs.empty()) {
        // The separator keeps plug-in arguments that start with a dash from being read as options
        // of kwhost.
        again.push_back("--");
        again.insert(again.end(), options->pluginArgs.begin(), options->pluginArgs.end());
    }
    std::string errorAgain;
    const auto back = parsePlayOptions(again, errorAgain);
    KW_EXPECT(back);
    KW_EXPECT(back->file == options->file && samePosition(back->from, options->from) &&
              back->mute == options->mute && back->reset == options->reset &&
              back->player == options->player && back->pluginArgs == options->pluginArgs);
    return 0;
}
