#include "play_options.h"

#include <cstdio>

namespace kw::host {

std::optional<std::set<int>> parseTrackList(const std::string &text) {
    std::set<int> tracks;
    size_t at = 0;
    while (at <= text.size()) {
        size_t comma = text.find(',', at);
        std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t dash = item.find('-');
        auto first = parseUnsigned(item.substr(0, dash));
        auto last = dash == std::string::npos ? first : parseUnsigned(item.substr(dash + 1));
        if (!first || !last || *first > *last || *last > 32767) return std::nullopt;
        for (uint32_t t = *first; t <= *last; ++t) tracks.insert(static_cast<int>(t));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return tracks;
}

std::optional<std::vector<uint8_t>> parseResetMessage(const std::string &text, std::string *why) {
    auto refuse = [why](std::string reason) -> std::optional<std::vector<uint8_t>> {
        if (why) *why = std::move(reason);
        return std::nullopt;
    };
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == ':' || c == ',') {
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
    if (!bytes.empty() && bytes[0] == 0xF0) bytes.erase(bytes.begin());
    // The players send nothing of a message whose F7 is missing or lies past
    // the first 32 bytes, nor of an empty one (and then no controller reset
    // either), so such a message is refused here where it can be said.
    if (bytes.empty()) return refuse("the message is empty");
    if (bytes.size() == 1 && bytes[0] == 0xF7)
        return refuse("the message is empty (F0 F7 holds no data byte), so nothing would be sent");
    if (bytes.back() != 0xF7)
        return refuse("the message is not terminated: its last byte must be F7");
    if (bytes.size() > 32) return refuse("the message is longer than 32 bytes after F0");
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
                                            std::string &error) {
    PlayOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--") {
            o.pluginArgs.assign(args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        auto value = [&](std::string &into) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--from") {
            if (!value(v)) return std::nullopt;
            auto pos = parseStartPosition(v);
            if (!pos) {
                error = "--from expects milliseconds or measure:beat:tick (from 1:1:0), not '" + v +
                        "'";
                return std::nullopt;
            }
            o.from = *pos;
        } else if (a == "--mute") {
            if (!value(v)) return std::nullopt;
            auto tracks = parseTrackList(v);
            if (!tracks) {
                error = "--mute expects track numbers such as 1,3-4, not '" + v + "'";
                return std::nullopt;
            }
            o.mute.insert(tracks->begin(), tracks->end());
        } else if (a == "--reset") {
            if (!value(v)) return std::nullopt;
            std::string why;
            auto bytes = parseResetMessage(v, &why);
            if (!bytes) {
                error =
                    "--reset expects the hex bytes of a System Exclusive message ending in "
                    "F7, at most 32 bytes after F0 (such as F07E7F0901F7), not '" +
                    v + "': " + why;
                return std::nullopt;
            }
            o.reset = *bytes;
        } else if (a == "--to") {
            if (!value(v)) return std::nullopt;
            auto pos = parseStartPosition(v);
            if (!pos) {
                error =
                    "--to expects milliseconds or measure:beat:tick (from 1:1:0), not '" + v + "'";
                return std::nullopt;
            }
            o.to = *pos;
        } else if (a == "--loop") {
            if (!value(v)) return std::nullopt;
            if (v == "markers") {
                o.loop = PlayOptions::Loop::Markers;
                continue;
            }
            const size_t dash = v.find('-');
            auto first =
                dash == std::string::npos ? std::nullopt : parseStartPosition(v.substr(0, dash));
            auto last =
                dash == std::string::npos ? std::nullopt : parseStartPosition(v.substr(dash + 1));
            if (!first || !last) {
                error =
                    "--loop expects A-B (two positions as --from takes them) or 'markers', "
                    "not '" +
                    v + "'";
                return std::nullopt;
            }
            o.loop = PlayOptions::Loop::Range;
            o.loopStart = *first;
            o.loopEnd = *last;
        } else if (a == "--loop-count") {
            if (!value(v)) return std::nullopt;
            auto n = parseUnsigned(v);
            if (!n || *n < 1 || *n > 1000000) {
                error = "--loop-count expects a number of rounds from 1, not '" + v + "'";
                return std::nullopt;
            }
            o.loopCount = static_cast<int>(*n);
        } else if (a == "--tempo" || a == "--transpose") {
            if (!value(v)) return std::nullopt;
            const bool tempo = a == "--tempo";
            const bool negative = !tempo && !v.empty() && (v[0] == '-' || v[0] == '+');
            auto n = parseUnsigned(negative ? v.substr(1) : v);
            const long number =
                n ? (negative && v[0] == '-' ? -static_cast<long>(*n) : static_cast<long>(*n)) : 0;
            if (tempo && (!n || number < 25 || number > 400)) {
                error = "--tempo expects a percentage from 25 to 400, not '" + v + "'";
                return std::nullopt;
            }
            if (!tempo && (!n || number < -24 || number > 24)) {
                error = "--transpose expects semitones from -24 to 24, not '" + v + "'";
                return std::nullopt;
            }
            (tempo ? o.tempo : o.transpose) = static_cast<int>(number);
        } else if (a == "--solo") {
            if (!value(v)) return std::nullopt;
            auto tracks = parseTrackList(v);
            if (!tracks) {
                error = "--solo expects track numbers such as 1,3-4, not '" + v + "'";
                return std::nullopt;
            }
            o.solo.insert(tracks->begin(), tracks->end());
        } else if (a == "--player") {
            if (!value(o.player)) return std::nullopt;
            if (o.player.empty()) {
                error = "--player needs a name or a path";
                return std::nullopt;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            error = "unknown option " + a;
            return std::nullopt;
        } else if (o.file.empty()) {
            o.file = a;
        } else {
            error = "expects one FILE (plug-in arguments go after --)";
            return std::nullopt;
        }
    }
    if (o.file.empty()) {
        error = "expects a FILE";
        return std::nullopt;
    }
    if (o.loopCount && o.loop == PlayOptions::Loop::None) {
        error = "--loop-count needs --loop";
        return std::nullopt;
    }
    if (o.player.empty() && !o.pluginArgs.empty()) {
        error = "plug-in arguments after -- need --player";
        return std::nullopt;
    }
    return o;
}

}  // namespace kw::host
