/*
 * Turns the arguments of the play command into a PlayOptions value. Callbacks given to the option
 * parser check one value each, with helpers here for track lists and System Exclusive bytes, and
 * either store it or hand back a complaint. Rules that span several arguments, such as a single
 * FILE and a player for plug-in arguments, are tested after the parser has returned. A refusal
 * comes back as nothing.
 */
#include "play_options.h"

#include "options.h"

namespace kw::host {

// Ranges and single numbers end up in one set, so 1,3-4 gives 1, 3 and 4, and overlaps such as
// 2-4,3 collapse. One bad item refuses the whole list.
std::optional<std::set<int>> parseTrackList(const std::string &text) {
    std::set<int> tracks;
    size_t at = 0;
    // The test is <= so that an empty text, or the nothing after a trailing comma, still reaches
    // parseUnsigned as an empty item.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t dash = item.find('-');
        // Without a dash, substr(0, npos) takes the whole item and last copies first, so 5 is
        // handled as the range 5-5.
        auto first = parseUnsigned(item.substr(0, dash));
        auto last = dash == std::string::npos ? first : parseUnsigned(item.substr(dash + 1));
        // The limit is tested before the set is filled, so a huge range is refused without being
        // walked.
        if (!first || !last || *first > *last || *last > 32767) return std::nullopt;
        for (uint32_t t = *first; t <= *last; ++t) tracks.insert(static_cast<int>(t));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return tracks;
}

std::optional<std::vector<uint8_t>> parseResetMessage(const std::string &text) {
    std::vector<uint8_t> bytes;
    // -1 between bytes, otherwise the first digit of a pair that waits for its second.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') {
            if (high >= 0) return std::nullopt;  // a lone hex digit
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            // For 7E, high is 7 and v is 14, and 7 << 4 | 14 is 0x7E.
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return std::nullopt;
    // A leading F0 is optional and not kept, so the 32-byte limit counts from the byte after it:
    // F07E7F0901F7 becomes the five bytes 7E 7F 09 01 F7.
    if (!bytes.empty() && bytes[0] == 0xF0) bytes.erase(bytes.begin());
    // The players send nothing of a message whose F7 is missing or lies past
    // the first 32 bytes, so such a message is refused here where it can be said.
    if (bytes.empty() || bytes.size() > 32 || bytes.back() != 0xF7) return std::nullopt;
    // Bytes before the final F7 must be below 0x80, which also refuses a second F0 or an F7 in the
    // middle.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        if (bytes[i] & 0x80) return std::nullopt;
    return bytes;
}

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string> &args,
                                            std::string &error, bool *help) {
    PlayOptions o;
    OptionParser parser;
    parser
        .value("from",
               [&](const std::string &v) -> std::string {
                   auto pos = parseStartPosition(v);
                   if (!pos)
                       return "--from expects milliseconds, seconds such as 1.5s or "
                              "measure:beat:tick (from 1:1:0), not '" +
                              v + "'";
                   o.from = *pos;
                   return "";
               })
        .value("mute",
               [&](const std::string &v) -> std::string {
                   auto tracks = parseTrackList(v);
                   if (!tracks)
                       return "--mute expects track numbers such as 1,3-4, not '" + v + "'";
                   // Adds to the tracks of an earlier --mute, whereas --from, --reset and --player
                   // overwrite their value.
                   o.mute.insert(tracks->begin(), tracks->end());
                   return "";
               })
        .value("reset",
               [&](const std::string &v) -> std::string {
                   auto bytes = parseResetMessage(v);
                   if (!bytes)
                       return "--reset expects the hex bytes of a System Exclusive message ending "
                              "in F7, at most 32 bytes after F0 (such as F07E7F0901F7), not '" +
                              v + "'";
                   o.reset = *bytes;
                   return "";
               })
        .value("player",
               [&](const std::string &v) -> std::string {
                   if (v.empty()) return "--player needs a name or a path";
                   o.player = v;
                   return "";
               })
        .keepAfterDashes(o.pluginArgs);
    std::vector<std::string> operands;
    switch (parser.parse(args, operands, error)) {
        // Help returns nothing, just as a failure does; *help is what tells them apart, for
        // callers that pass the pointer.
        case OptionParser::Outcome::Help:
            if (help) *help = true;
            error = "the help was asked for";
            return std::nullopt;
        case OptionParser::Outcome::Failed:
            return std::nullopt;
        case OptionParser::Outcome::Run:
            break;
    }
    if (operands.size() > 1) {
        error = "expects one FILE (plug-in arguments go after --)";
        return std::nullopt;
    }
    if (operands.empty()) {
        error = "expects a FILE";
        return std::nullopt;
    }
    o.file = operands[0];
    // An empty --player value was refused above, so an empty name here means that the option was
    // not given.
    if (o.player.empty() && !o.pluginArgs.empty()) {
        error = "plug-in arguments after -- need --player";
        return std::nullopt;
    }
    return o;
}

}  // namespace kw::host
