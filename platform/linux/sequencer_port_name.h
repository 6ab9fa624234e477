// How a port named on the command line is found among the sequencer's ports:
// by its whole name, by the first 31 characters that the RTMIDI service shows
// of a longer one, or by CLIENT:PORT in numbers.  Pure, so it is checked
// without a sequencer.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace kw::os::alsa {

// "14:0" -> {14, 0}; anything else -> nothing.
inline std::optional<std::pair<int, int>> portAddress(const std::string &text) {
    size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return std::nullopt;
    int parts[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        std::string digits = k == 0 ? text.substr(0, colon) : text.substr(colon + 1);
        if (digits.size() > 3) return std::nullopt;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            parts[k] = parts[k] * 10 + (c - '0');
        }
    }
    if (parts[0] > 255 || parts[1] > 255) return std::nullopt;
    return std::make_pair(parts[0], parts[1]);
}

// Whether `given` names the port called `portName`.
inline bool portNameMatches(const std::string &given, const char *portName) {
    if (!portName || given.empty()) return false;
    if (given == portName) return true;
    constexpr size_t kShown = 31;  // an RTMIDI instance name holds 31 characters
    return given.size() == kShown && std::strlen(portName) > kShown &&
           std::strncmp(given.c_str(), portName, kShown) == 0;
}

}  // namespace kw::os::alsa
