/*
 * Turns the argument words into settings, in order, so a later word overrides an earlier one for
 * the same setting. The number helpers store a value only once it has passed its checks. The first
 * refused word ends the parse, and settings taken from the words before it stay in the output.
 */
#include "synth/synth_arguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kw::play {
namespace {

// A whole decimal number within [low, high].
bool readNumber(const char *text, uint32_t low, uint32_t high, uint32_t &out) {
    // strtoull would skip leading blanks and accept a minus sign, so the first character must be a
    // digit.
    if (!*text || *text < '0' || *text > '9') return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Trailing text as in "48000x" leaves *end non-zero, and overflow sets errno.
    if (errno || *end || value < low || value > high) return false;
    out = static_cast<uint32_t>(value);
    return true;
}

bool readGain(const char *text, double &out) {
    if (!*text) return false;
    errno = 0;
    char *end = nullptr;
    const double value = std::strtod(text, &end);
    // The negated range also refuses NaN, which fails both comparisons.
    if (errno || *end || !(value >= 0.0 && value <= 10.0)) return false;
    out = value;
    return true;
}

}  // namespace

bool parseSynthArguments(char *const *args, SynthArguments &out, std::string &bad) {
    for (uint32_t i = 0; args && args[i]; ++i) {
        const char *word = args[i];
        const char *eq = std::strchr(word, '=');
        bool ok = true;
        if (!eq) {
            ok = *word != '\0';
            out.soundFont = word;
        } else {
            // Only the first '=' splits: "device=wav:a=b" gives the value "wav:a=b".
            const std::string key(word, eq);
            const char *value = eq + 1;
            if (key == "soundfont")
                out.soundFont = value, ok = *value != '\0';
            else if (key == "device")
                out.device = value, ok = *value != '\0';
            else if (key == "rate")
                ok = readNumber(value, 8000, 96000, out.rate);
            else if (key == "gain")
                ok = readGain(value, out.gain);
            else if (key == "latency")
                ok = readNumber(value, 10, 2000, out.latencyMs);
            else if (key == "ports")
                ok = readNumber(value, 1, 15, out.ports);
            else if (key == "tail")
                ok = readNumber(value, 0, 60000, out.tailMs);
            else if (key == "to")
                ok = out.hasEnd = readNumber(value, 0, 0xFFFFFFFFu, out.endMs);
            else
                ok = false;
        }
        if (!ok) {
            bad = word;
            return false;
        }
    }
    return true;
}

}  // namespace kw::play
