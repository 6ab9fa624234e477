/*
 * Converts between beats per minute and microseconds per quarter note in whole thousandths of a
 * bpm, and words a warning from the fraction of a microsecond each tick loses.
 */
#include "record_timing.h"

#include <cmath>
#include <cstdio>

namespace kw::host {

double TickScale::drift() const {
    if (division == 0) return 0;
    // 500000 / 480 is 1041.667 us, so 0.667 of it is lost: 0.00064, or 38.4 ms a minute.
    const double exact = static_cast<double>(tempo) / division;
    return (exact - std::floor(exact)) / exact;
}

std::optional<uint32_t> tempoFromBpm(const std::string &text) {
    // Digits, then at most three decimals: no sign, exponent or blank.
    uint64_t thousandths = 0;
    // -1 until a point is seen; a second point then fails the digit check.
    int decimals = -1;
    for (char c : text) {
        if (c == '.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        // The cap, tested before each digit, keeps the scaling below within 64 bits.
        if (c < '0' || c > '9' || decimals == 3 || thousandths > 100000000) return std::nullopt;
        thousandths = thousandths * 10 + static_cast<uint64_t>(c - '0');
        if (decimals >= 0) ++decimals;
    }
    if (text.empty() || text == "." || text.back() == '.') return std::nullopt;
    // "92.5" arrives as 925 and becomes 92500, giving tempo 648649.
    for (int d = decimals < 0 ? 0 : decimals; d < 3; ++d) thousandths *= 10;
    if (thousandths == 0) return std::nullopt;
    const uint64_t tempo = (60000000000ull + thousandths / 2) / thousandths;
    // Anything slower than about 3.577 bpm exceeds three bytes.
    if (tempo == 0 || tempo > 0xFFFFFF) return std::nullopt;
    return static_cast<uint32_t>(tempo);
}

std::string bpmText(uint32_t tempo) {
    char text[32];
    // The three decimals guarantee a point, where the stripping of zeros stops: "120.000" keeps
    // its 120.
    std::snprintf(text, sizeof text, "%.3f", 60000000.0 / tempo);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

std::string driftWarning(const TickScale &scale) {
    const double drift = scale.drift();
    // Exact comparison works because a whole quotient has no rounding error.
    if (drift == 0) return "";
    char text[512];
    std::snprintf(text, sizeof text,
                  "at %s bpm and division %u a tick lasts %.3f us, but players count whole "
                  "microseconds per tick: the file replays %.3f %% fast (%.1f ms short per "
                  "minute); 120 bpm at division 500, or 125 bpm at division 480, keeps every "
                  "millisecond",
                  bpmText(scale.tempo).c_str(), scale.division,
                  static_cast<double>(scale.tempo) / scale.division, drift * 100, drift * 60000);
    return text;
}

}  // namespace kw::host
