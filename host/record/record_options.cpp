/*
 * Turns the words of a record command line into one checked RecordOptions, or into an error text
 * and no value. parseRecordOptions first has splitGroups take out the words behind each "--", so
 * the option parser sees just what is left. Its handlers then check one value at a time and fill
 * the options, while a few local flags remember which ones were given. Rules that span several
 * options come after the parse, because options may stand in any order. The names of the device,
 * the song and the OUT file are only stored here, so a filled result doesn't mean that they exist.
 */
#include "record_options.h"

#include <algorithm>
#include <map>

#include "command_common.h"
#include "options.h"
#include "words/time_format.h"

namespace kw::host {

// Seconds with up to three decimals, as whole milliseconds, worked out without floating point:
// "2.5" gives 2 * 1000 + 500 = 2500. A fourth decimal is refused rather than rounded.
std::optional<uint32_t> parseSeconds(const std::string &text) {
    size_t dot = text.find('.');
    auto whole = parseUnsigned(text.substr(0, dot));
    // The limit keeps the sum in 32 bits: 4000000 * 1000 + 999 is still below 4294967296.
    if (!whole || *whole > 4000000) return std::nullopt;
    uint32_t ms = *whole * 1000;
    if (dot != std::string::npos) {
        std::string fraction = text.substr(dot + 1);
        // Checked before the zeros are added: "2." would otherwise be padded to "000" and pass as
        // 2 seconds.
        if (fraction.empty() || fraction.size() > 3 || !parseUnsigned(fraction))
            return std::nullopt;
        while (fraction.size() < 3) fraction += '0';
        ms += *parseUnsigned(fraction);
    }
    // Zero is refused however it is written, "0" as well as "0.000".
    if (ms == 0) return std::nullopt;
    return ms;
}

std::optional<TimeSignature> parseTimeSignature(const std::string &text) {
    const size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    auto n = parseUnsigned(text.substr(0, slash));
    auto d = parseUnsigned(text.substr(slash + 1));
    // A power of two has a single bit set, so d & (d - 1) clears it to 0: 8 & 7 is 0, while 6 & 5
    // is 4 and is refused. Zero would pass that test too, hence its own check before it.
    if (!n || !d || *n == 0 || *n > 32 || *d == 0 || *d > 64 || (*d & (*d - 1)) != 0)
        return std::nullopt;
    return TimeSignature{*n, *d};
}

namespace {

// The options whose words follow a "--" of their own.
const char *const kGroupOwners[] = {"source", "click", "thru", "player"};

// The long options of record: a word among a group's words that is one of
// them ends the group.
const char *const kRecordOptions[] = {"source",         "seconds",   "division",     "tempo",
                                      "keep-realtime",  "metronome", "click",        "count-in",
                                      "time-signature", "thru",      "thru-channel", "play",
                                      "player",         "from",      "take-only",    "help"};

// The name in "--name" or "--name=value", and "" for anything else, a bare "--" included. For
// "--tempo=120" the '=' is at 7, so 5 characters from index 2 are taken. Without an '=' the count
// is npos - 2, which substr cuts to the rest of the word.
std::string longName(const std::string &word) {
    if (word.size() < 3 || word[0] != '-' || word[1] != '-') return "";
    return word.substr(2, word.find('=') - 2);
}

// Ordinary words give an empty name, which isn't in the table, so they stay in their group. So
// does a long option that record doesn't have, which lets a player's own options through.
bool isRecordOption(const std::string &word) {
    const std::string name = longName(word);
    return std::find(std::begin(kRecordOptions), std::end(kRecordOptions), name) !=
           std::end(kRecordOptions);
}

// An owner's entry in `words` also records that its "--" has been seen. It is there even when no
// words followed, so test it with count() or find(), not by whether the list is empty.
struct Groups {
    std::vector<std::string> options;                       // everything outside the groups
    std::map<std::string, std::vector<std::string>> words;  // by owner
    std::string error;
};

// The words after each "--" go to the nearest option before it among
// --source, --click, --thru and --player that has none yet (with none of
// them before it, to --source), up to the next "--", the next of record's
// own options, or the end.
Groups splitGroups(const std::vector<std::string> &args) {
    Groups g;
    std::vector<std::string> owners;  // in the order given
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a != "--") {
            // Values and operands land here too, in their order; only the words of a group are
            // held back.
            g.options.push_back(a);
            const std::string name = longName(a);
            if (std::find(std::begin(kGroupOwners), std::end(kGroupOwners), name) !=
                std::end(kGroupOwners))
                owners.push_back(name);
            continue;
        }
        // With none of them before it, the words name the device.
        if (owners.empty()) owners.push_back("source");
        // Searched from the back, so groups fill from the nearest owner outwards. With --source
        // serial --click X -- a -- b, the first group goes to click and the second to source.
        auto owner = std::find_if(owners.rbegin(), owners.rend(),
                                  [&](const std::string &o) { return !g.words.count(o); });
        if (owner == owners.rend()) {
            g.error = "a -- after --" + owners.back() +
                      "'s words: every -- follows an option of its own (--source, --click, "
                      "--thru or --player)";
            return g;
        }
        // operator[] makes the entry even if the loop below adds nothing, and that marks the owner
        // as served for the next "--".
        std::vector<std::string> &words = g.words[*owner];
        // An OUT file right after a group's words would be taken as one of them; it has to stand
        // before the "--" or after a further option of record.
        while (i + 1 < args.size() && args[i + 1] != "--" && !isRecordOption(args[i + 1]))
            words.push_back(args[++i]);
    }
    return g;
}

}  // namespace

// On failure `error` says why and nothing is returned. `help` may be null; it is only ever set to
// true here, so the caller has to clear it first.
std::optional<RecordOptions> parseRecordOptions(const std::vector<std::string> &args,
                                                std::string &error, bool *help) {
    RecordOptions o;
    // Kept apart from the values, because a value equal to its default can't show whether the
    // option was given, and the checks after the parse depend on that.
    bool sourceGiven = false, divisionGiven = false, tempoGiven = false, signatureGiven = false,
         fromGiven = false;
    // A splitting error is held back until the search for help is done. As "help" is among
    // record's options, --help ends a group and is found even after a player's words.
    Groups groups = splitGroups(args);
    // Help wins, as for every command, also over a misplaced --.
    for (const std::string &a : groups.options)
        if (isHelp(a)) {
            if (help) *help = true;
            error = "the help was asked for";
            return std::nullopt;
        }
    if (!groups.error.empty()) {
        error = groups.error;
        return std::nullopt;
    }
    auto player = [](const std::string &option, const std::string &v,
                     PlayerChoice &into) -> std::string {
        if (v.empty()) return option + " needs a player's name or a module's path";
        into.name = v;
        return "";
    };
    OptionParser parser;
    // Each handler writes what it accepts straight into o and returns an empty string; any other
    // text is the message for the user.
    parser
        .value("source",
               [&](const std::string &v) -> std::string {
                   if (v == "serial")
                       o.source = RecordSource::Serial;
                   else if (v == "rtmidi")
                       o.source = RecordSource::Sequencer;
                   else
                       return "--source expects serial or rtmidi, not '" + v + "'";
                   sourceGiven = true;
                   return "";
               })
        .value("seconds",
               [&](const std::string &v) -> std::string {
                   auto ms = parseSeconds(v);
                   if (!ms)
                       return "--seconds expects a time in seconds above 0, such as 30 or 2.5, "
                              "not '" +
                              v + "'";
                   o.stopAfterMs = *ms;
                   return "";
               })
        .value("division",
               [&](const std::string &v) -> std::string {
                   auto d = parseUnsigned(v);
                   // A MIDI file keeps the division in 15 bits, as the top bit of that field marks
                   // SMPTE time instead.
                   if (!d || *d == 0 || *d > 32767)
                       return "--division expects ticks per quarter note from 1 to 32767, not '" +
                              v + "'";
                   o.scale.division = *d;
                   divisionGiven = true;
                   return "";
               })
        .value("tempo",
               [&](const std::string &v) -> std::string {
                   auto tempo = tempoFromBpm(v);
                   if (!tempo)
                       return "--tempo expects beats per minute from 3.58 up, such as 120 or "
                              "92.5, not '" +
                              v + "'";
                   o.scale.tempo = *tempo;
                   tempoGiven = true;
                   return "";
               })
        .flag("keep-realtime",
              [&]() -> std::string {
                  o.keepRealtime = true;
                  return "";
              })
        .flag("metronome",
              [&]() -> std::string {
                  o.metronome = true;
                  return "";
              })
        .value("count-in",
               [&](const std::string &v) -> std::string {
                   auto bars = parseUnsigned(v);
                   if (!bars || *bars > 16)
                       return "--count-in expects a number of bars from 0 to 16, not '" + v + "'";
                   o.countInBars = *bars;
                   return "";
               })
        .value("time-signature",
               [&](const std::string &v) -> std::string {
                   auto sig = parseTimeSignature(v);
                   if (!sig)
                       return "--time-signature expects N/D with N from 1 to 32 and D a power of "
                              "two up to 64, such as 3/4 or 6/8, not '" +
                              v + "'";
                   o.signature = *sig;
                   signatureGiven = true;
                   return "";
               })
        .value("click", [&](const std::string &v) { return player("--click", v, o.click); })
        .value("thru", [&](const std::string &v) { return player("--thru", v, o.thru); })
        .value("thru-channel",
               [&](const std::string &v) -> std::string {
                   auto ch = parseUnsigned(v);
                   if (!ch || *ch < 1 || *ch > 16)
                       return "--thru-channel expects a channel from 1 to 16, not '" + v + "'";
                   // Channels count from 1 for the user and from 0 inside, so 10 becomes 9. A
                   // value below 0 means that no channel was chosen.
                   o.thruChannel = static_cast<int>(*ch) - 1;
                   return "";
               })
        .value("play",
               [&](const std::string &v) -> std::string {
                   if (v.empty()) return "--play needs a song file";
                   o.song = v;
                   return "";
               })
        .value("player", [&](const std::string &v) { return player("--player", v, o.player); })
        .value("from",
               [&](const std::string &v) {
                   fromGiven = true;
                   return takePositionOption("--from", v, o.from);
               })
        .flag("take-only", [&]() -> std::string {
            o.takeOnly = true;
            return "";
        });
    std::vector<std::string> operands;
    switch (parser.parse(groups.options, operands, error)) {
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
        error = "expects one OUT file (the device or port goes after --)";
        return std::nullopt;
    }
    if (!operands.empty()) o.out = operands[0];
    // Catches a missing operand and an empty one alike.
    if (o.out.empty()) {
        error = "expects an OUT file";
        return std::nullopt;
    }
    if (!sourceGiven) {
        error = "expects --source serial or --source rtmidi";
        return std::nullopt;
    }
    // Looks up with find, since operator[] would add an empty entry and the count() test further
    // down would then see a "--" that was never given.
    auto wordsOf = [&groups](const char *owner) {
        auto found = groups.words.find(owner);
        return found == groups.words.end() ? std::vector<std::string>{} : found->second;
    };
    const std::vector<std::string> after = wordsOf("source");
    if (after.size() != 1 || after[0].empty()) {
        error = o.source == RecordSource::Serial
                    ? "expects the device after --, such as -- /dev/ttyUSB0:31250"
                    : "expects the sequencer port after --, such as -- \"Midi Through Port-0\"";
        return std::nullopt;
    }
    // The tempo is in microseconds per quarter note, so this is the length of a tick in whole
    // microseconds. 500000 / 480 gives 1041, but 20000 / 32767 (3000 bpm) gives 0.
    if (o.scale.tempo / o.scale.division == 0) {
        error = "a tick at " + bpmText(o.scale.tempo) + " bpm and division " +
                std::to_string(o.scale.division) + " would be shorter than a microsecond";
        return std::nullopt;
    }
    o.click.args = wordsOf("click");
    o.thru.args = wordsOf("thru");
    o.player.args = wordsOf("player");
    // Options that contradict each other or cannot be kept.
    auto refuse = [&](std::string why) {
        error = std::move(why);
        return std::nullopt;
    };
    for (const char *owner : {"click", "thru", "player"}) {
        const PlayerChoice &c = std::string(owner) == "click"  ? o.click
                                : std::string(owner) == "thru" ? o.thru
                                                               : o.player;
        // splitGroups goes by the words alone and can't tell an option from another option's
        // value, so a group's owner is checked again against what the parser stored.
        if (c.name.empty() && groups.words.count(owner))
            return refuse(std::string("words after -- for --") + owner + " need --" + owner +
                          " PLAYER");
    }
    if (!o.click.name.empty() && !o.clicks())
        return refuse("--click needs --metronome or --count-in: it names where clicks go");
    if (o.thruChannel >= 0 && o.thru.name.empty()) return refuse("--thru-channel needs --thru");
    if (!o.thru.name.empty() && o.thru.name != "serial" && o.thru.name != "rtmidi")
        return refuse(
            "--thru sends each message on as it arrives, which the serial and rtmidi "
            "outputs do; '" +
            o.thru.name + "' plays whole songs");
    if (o.thru.name == "serial" && (o.thru.args.size() != 1 || o.thru.args[0].empty()))
        return refuse(
            "--thru serial expects the device after its --, such as --thru serial -- "
            "/dev/ttyUSB1:31250");
    if (o.thru.name == "rtmidi" && o.thru.args.size() > 1)
        return refuse(
            "--thru rtmidi takes one sequencer port after its -- (none: the first "
            "hardware or synthesizer port)");
    if (o.song.empty()) {
        if (!o.player.name.empty()) return refuse("--player needs --play SONG");
        // Goes by the flag and not by the position, so that even --from with the very start is
        // refused without a song.
        if (fromGiven) return refuse("--from needs --play SONG");
        if (o.takeOnly) return refuse("--take-only needs --play SONG");
    } else {
        // The song sets the time: its tempo map, division and time signatures.
        if (tempoGiven || divisionGiven || signatureGiven)
            return refuse(std::string("--") +
                          (tempoGiven      ? "tempo"
                           : divisionGiven ? "division"
                                           : "time-signature") +
                          " cannot go with --play: the take is timed by the song's tempo map, "
                          "division and time signatures");
        if (!o.click.name.empty())
            return refuse(
                "--click cannot go with --play: the clicks go with the song through "
                "its player");
    }
    // A beat lasts division * 4 / denominator ticks. Division 120 gives 480 / 32 = 15 for a 1/32
    // beat, but 480 / 64 leaves a remainder of 32 and is refused. Without clicks no beat has to be
    // placed, and with a song its own division counts, so neither case is checked.
    if (o.clicks() && o.song.empty() && o.scale.division * 4 % o.signature.denominator != 0)
        return refuse("a beat of 1/" + std::to_string(o.signature.denominator) +
                      " is no whole number of ticks at division " +
                      std::to_string(o.scale.division) + ", so clicks and bars would drift apart");
    o.device = after[0];
    // A sequencer port's name is kept whole, colons included; only a serial device is split.
    if (o.source == RecordSource::Serial) {
        // PATH[:RATE], as the serial player takes it.
        size_t colon = o.device.rfind(':');
        // The last colon counts, and what follows it must be a number. A path that contains a
        // colon itself therefore needs its rate spelled out. With no colon, bitRate keeps its
        // default.
        if (colon != std::string::npos) {
            auto rate = parseUnsigned(o.device.substr(colon + 1));
            if (!rate || *rate == 0) {
                error =
                    "the device's bit rate after ':' must be a number above 0, as in "
                    "/dev/ttyUSB0:31250";
                return std::nullopt;
            }
            o.bitRate = *rate;
            o.device.resize(colon);
        }
    }
    return o;
}

}  // namespace kw::host
