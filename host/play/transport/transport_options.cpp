/*
 * Reads the options for loop, stop position, solo, tempo and transposition and turns them into
 * TransportSettings. It works in two stages, because positions and track numbers can't be judged
 * until the song is loaded: the parser's handlers check only the form of each value, and
 * checkTransportOptions() how they combine. resolveTransportSettings() then turns positions into
 * ticks and tests them against the song.
 */
#include "transport_options.h"

#include "play/play_options.h"

namespace kw::host {

namespace {

// A whole number in [low, high], with a sign where `low` is negative.
std::optional<long> number(const std::string &v, long low, long high) {
    // The sign is taken off before parsing and put back after: "-12" is parsed as 12 and becomes
    // -12. Where low is not negative, the text goes to parseUnsigned() as it stands.
    const bool sign = low < 0 && !v.empty() && (v[0] == '-' || v[0] == '+');
    auto n = parseUnsigned(sign ? v.substr(1) : v);
    if (!n) return std::nullopt;
    const long value = sign && v[0] == '-' ? -static_cast<long>(*n) : static_cast<long>(*n);
    if (value < low || value > high) return std::nullopt;
    return value;
}

}  // namespace

// The handlers keep a reference to `o`, so it must live as long as the parser may call them. Each
// returns an empty string when it took the value, else the message to show.
void addTransportOptions(OptionParser &parser, TransportOptions &o) {
    parser
        .value("to",
               [&o](const std::string &v) {
                   o.to.emplace();
                   return takePositionOption("--to", v, *o.to);
               })
        .value("solo",
               [&o](const std::string &v) -> std::string {
                   auto list = parseTrackList(v);
                   if (!list) return "--solo expects track numbers such as 1,3-4, not '" + v + "'";
                   // Tracks are added to the set, so a repeated --solo widens the choice and
                   // doesn't replace it.
                   o.solo.insert(list->begin(), list->end());
                   return "";
               })
        .value("loop",
               [&o](const std::string &v) -> std::string {
                   if (v == "markers") {
                       o.loop = TransportOptions::Loop::Markers;
                       return "";
                   }
                   // The split is at the first dash, so the first position can't contain one
                   // itself. Without a dash both halves stay empty and the message below is given.
                   const size_t dash = v.find('-');
                   auto first = dash == std::string::npos ? std::nullopt
                                                          : parseStartPosition(v.substr(0, dash));
                   auto last = dash == std::string::npos ? std::nullopt
                                                         : parseStartPosition(v.substr(dash + 1));
                   if (!first || !last)
                       return "--loop expects A-B (two positions as --from takes them) or "
                              "'markers', not '" +
                              v + "'";
                   // Set only after both halves were read, so a bad range leaves the earlier
                   // values alone.
                   o.loop = TransportOptions::Loop::Range;
                   o.loopStart = *first;
                   o.loopEnd = *last;
                   return "";
               })
        .value("loop-count",
               [&o](const std::string &v) -> std::string {
                   // Zero is refused here, as in the settings it stands for a loop that runs until
                   // stopped.
                   auto n = number(v, 1, 1000000);
                   if (!n) return "--loop-count expects a number of rounds from 1, not '" + v + "'";
                   o.loopCount = static_cast<int>(*n);
                   return "";
               })
        .value("tempo",
               [&o](const std::string &v) -> std::string {
                   auto n = number(v, 25, 400);
                   if (!n) return "--tempo expects a percentage from 25 to 400, not '" + v + "'";
                   o.tempo = static_cast<int>(*n);
                   return "";
               })
        .value("transpose", [&o](const std::string &v) -> std::string {
            auto n = number(v, -24, 24);
            if (!n) return "--transpose expects semitones from -24 to 24, not '" + v + "'";
            o.transpose = static_cast<int>(*n);
            return "";
        });
}

std::string checkTransportOptions(const TransportOptions &o) {
    if (o.loopCount && o.loop == TransportOptions::Loop::None) return "--loop-count needs --loop";
    return "";
}

// A track the song doesn't have gives Fail; a position that can't be used gives Usage. `settings`
// is filled step by step, so it is complete only when the result is Ok.
ResolveOutcome resolveTransportSettings(const MIDISong &song, const TransportOptions &o,
                                        const std::set<int> &mute, uint32_t startTick,
                                        uint32_t endMs, TransportSettings &settings,
                                        std::string &error) {
    for (const std::set<int> *tracks : {&mute, &o.solo})
        for (int t : *tracks)
            if (t >= song.numTracks) {
                error = std::string(tracks == &mute ? "--mute" : "--solo") +
                        ": there is no track " + std::to_string(t) + " (the song has " +
                        std::to_string(song.numTracks) + ")";
                return ResolveOutcome::Fail;
            }
    settings = {};
    settings.mute = mute;
    settings.solo = o.solo;
    settings.tempoPercent = o.tempo;
    settings.transpose = o.transpose;
    settings.loopCount = o.loopCount;
    if (o.to) {
        auto to = resolveStartPosition(song, *o.to, error);
        if (!to) {
            error = "--to " + error;
            return ResolveOutcome::Usage;
        }
        // A stop at the very end of the song is accepted, but one at the start tick is not, as
        // nothing would be played.
        if (to->ms > endMs || to->tick <= startTick) {
            error =
                "--to must lie after the start and within the song (" + formatClock(endMs) + ")";
            return ResolveOutcome::Usage;
        }
        settings.stopTick = to->tick;
    }
    if (o.loop != TransportOptions::Loop::None) {
        ResolvedPosition a, b;
        if (o.loop == TransportOptions::Loop::Markers) {
            // Case is ignored in both names, and the first marker of each name counts.
            auto first = findMarker(song, "loopStart"), last = findMarker(song, "loopEnd");
            if (!first || !last) {
                error = "--loop markers: the song has no markers named loopStart and loopEnd";
                return ResolveOutcome::Usage;
            }
            a = {*first, MIDIMtoR(&song, *first)};
            b = {*last, MIDIMtoR(&song, *last)};
        } else {
            auto first = resolveStartPosition(song, o.loopStart, error);
            // The end is resolved only if the start was, so `error` still tells of the first
            // failure.
            auto last = first ? resolveStartPosition(song, o.loopEnd, error) : std::nullopt;
            if (!first || !last) {
                error = "--loop " + error;
                return ResolveOutcome::Usage;
            }
            a = *first;
            b = *last;
        }
        // Refusing an end at the start keeps the loop's length above zero. The loop is not
        // compared with startTick: a start past its end is allowed, and Transport then plays on
        // without looping.
        if (b.tick <= a.tick || b.ms > endMs) {
            error = "--loop: the end must lie after the start and within the song (" +
                    formatClock(endMs) + ")";
            return ResolveOutcome::Usage;
        }
        settings.loop = true;
        settings.loopStartTick = a.tick;
        settings.loopEndTick = b.tick;
    }
    return ResolveOutcome::Ok;
}

}  // namespace kw::host
