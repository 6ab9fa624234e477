/*
 * Turns the words of a command line into one checked PlayOptions. Handlers are registered first,
 * each writing into the same options object and answering with an error text that is empty when
 * the value was accepted; the parser then matches the words against them. Track lists and reset
 * messages have parsers of their own, which return nothing rather than a partial result. Rules
 * that span several options or count the operands are tested after parsing, and the first one
 * broken supplies the error.
 */
#include "play_options.h"

#include <cstdio>

#include "options.h"

namespace kw::host {

// Splits at commas and treats a lone number as a range with equal ends, so "1,3-5" inserts 1, then
// 3, 4 and 5. One bad item rejects the whole list; repeated or overlapping numbers merge in the
// set.
std::optional<std::set<int>> parseTrackList(const std::string &text) {
    std::set<int> tracks;
    size_t at = 0;
    // With `<=`, an empty text or the nothing after a trailing comma still gets a turn as an empty
    // item, so parseUnsigned judges it instead of the loop skipping it.
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t dash = item.find('-');
        auto first = parseUnsigned(item.substr(0, dash));
        auto last = dash == std::string::npos ? first : parseUnsigned(item.substr(dash + 1));
        // The cap is the largest int16_t. It also bounds the loop below: with the largest uint32_t
        // as `last`, `t <= *last` could never become false.
        if (!first || !last || *first > *last || *last > 32767) return std::nullopt;
        for (uint32_t t = *first; t <= *last; ++t) tracks.insert(static_cast<int>(t));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return tracks;
}

// Gathers the digits into bytes first, then checks the message as a whole. "F0 7E 7F 09 01 F7"
// comes back as the five bytes 7E 7F 09 01 F7.
std::optional<std::vector<uint8_t>> parseResetMessage(const std::string &text, std::string *why) {
    auto refuse = [why](std::string reason) -> std::optional<std::vector<uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    std::vector<uint8_t> bytes;
    // The first digit of a byte while it waits for its second, or -1 between bytes. For "7E", 7 is
    // held, then 7 << 4 | 14 gives 0x7E.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') {
            // Separators may stand between bytes, even several in a row, but not within one: "F 0"
            // is refused here.
            if (high >= 0) return refuse("a byte has a single hex digit");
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
            return refuse(std::string("'") + c + "' is no hex digit");
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) return refuse("a byte has a single hex digit");
    // Only one leading F0 is dropped; a second one stays and is refused below as no data byte.
    if (!bytes.empty() && bytes[0] == 0xF0) bytes.erase(bytes.begin());
    // The players send nothing of a message whose F7 is missing or lies past
    // the first 32 bytes, nor of an empty one (and then no controller reset
    // either), so such a message is refused here where it can be said.
    if (bytes.empty()) return refuse("the message is empty");
    if (bytes.size() == 1 && bytes[0] == 0xF7)
        return refuse("the message is empty (F0 F7 holds no data byte), so nothing would be sent");
    if (bytes.back() != 0xF7)
        return refuse("the message is not terminated: its last byte must be F7");
    // The closing F7 is counted, so at most 31 data bytes fit.
    if (bytes.size() > 32) return refuse("the message is longer than 32 bytes after F0");
    // The last byte is known to be F7 by now and is left out; the bytes before it must have their
    // top bit clear.
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] & 0x80) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
            return refuse(std::string("byte ") + hex +
                          (bytes[i] == 0xF7 ? " ends the message before its last byte"
                                            : " inside the message is no data byte (00-7F)"));
        }
    }
    return bytes;
}

std::optional<PlayOptions> parsePlayOptions(const std::vector<std::string> &args,
                                            std::string &error, bool *help) {
    PlayOptions o;
    const auto position = takePositionOption;
    auto tracks = [](const std::string &option, const std::string &v,
                     std::set<int> &into) -> std::string {
        auto list = parseTrackList(v);
        if (!list) return option + " expects track numbers such as 1,3-4, not '" + v + "'";
        // Adds to the set instead of replacing it, so a second list for the same option joins the
        // first.
        into.insert(list->begin(), list->end());
        return "";
    };
    OptionParser parser;
    parser.value("from", [&](const std::string &v) { return position("--from", v, o.from); })
        .value("mute", [&](const std::string &v) { return tracks("--mute", v, o.mute); })
        .value("reset",
               [&](const std::string &v) -> std::string {
                   std::string why;
                   auto bytes = parseResetMessage(v, &why);
                   if (!bytes)
                       return "--reset expects the hex bytes of a System Exclusive message ending "
                              "in F7, at most 32 bytes after F0 (such as F07E7F0901F7), not '" +
                              v + "': " + why;
                   o.reset = *bytes;
                   return "";
               })
        .value("player",
               [&](const std::string &v) -> std::string {
                   // An empty value is refused because an empty `player` already means the live
                   // monitor, and the check on plug-in arguments below relies on that.
                   if (v.empty()) return "--player needs a name or a path";
                   o.player = v;
                   return "";
               })
        .keepAfterDashes(o.pluginArgs);
    addTransportOptions(parser, o);
    std::vector<std::string> operands;
    switch (parser.parse(args, operands, error)) {
        case OptionParser::Outcome::Help:
            // Help returns nothing, just as an error does, so this flag is what lets the caller
            // tell them apart.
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
    if (std::string why = checkTransportOptions(o); !why.empty()) {
        error = why;
        return std::nullopt;
    }
    if (o.player.empty() && !o.pluginArgs.empty()) {
        error = "plug-in arguments after -- need --player";
        return std::nullopt;
    }
    return o;
}

}  // namespace kw::host
