// The options of `kwhost play`, parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "play/transport/transport_options.h"
#include "words/time_format.h"

namespace kw::host {

// With the transport's options (--to, --loop, --tempo, ...), as render has them.
struct PlayOptions : TransportOptions {
    std::string file;
    StartPosition from;
    std::set<int> mute;          // track numbers, from 0
    std::vector<uint8_t> reset;  // after F0, through F7; empty: none
    std::string player;          // empty: the live monitor
    std::vector<std::string> pluginArgs;
};

// Returns the options, or nothing with `error` saying what is wrong.  When
// -h or --help is among the words, returns nothing and sets `*help`.
std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string> &args,
                                            std::string &error, bool *help = nullptr);

// "1,3-5" -> {1,3,4,5}.
std::optional<std::set<int>> parseTrackList(const std::string &text);

// Hex bytes of a System Exclusive message, with or without its F0, ending in
// F7 within 32 bytes after F0; blanks, ':' and ',' between bytes are allowed.
// At least one data byte lies between F0 and F7.  Returns the bytes after F0,
// or nothing with the reason in `why` (when given).
std::optional<std::vector<uint8_t>> parseResetMessage(const std::string &text,
                                                      std::string *why = nullptr);

}  // namespace kw::host
