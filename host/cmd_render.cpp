// kwhost render IN -o OUT.wav|OUT.flac [--from POS] [--to POS] [--mute TRACKS]
//                [--solo TRACKS] [--loop A-B|markers --loop-count N]
//                [--tempo PERCENT] [--transpose N]
//                [--soundfont SF2] [--rate HZ] [--tail SECONDS]
// The song through the synth player into a sound file, as fast as the
// processor allows: the player plays into a file device instead of a sound
// card, so the file holds exactly what `play` would make heard.  The
// transport's options make the song that `play` would play with them: the
// same edits, cut and written-out loop rounds.
#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "play/play_options.h"
#include "render/render_session.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

// Turns the command line into RenderOptions and passes them to renderToFile(), whose result is the
// command's. Options of its own and the transport options share one parser and fill the same
// struct. Each handler judges its value alone; rules that span several options, and the two file
// names, are checked after parsing. The first problem found leaves its text in error and no
// options, which runRender reports as a usage error.
const char kHelp[] =
    "usage: kwhost render IN -o OUT.wav|OUT.flac [--from POS] [--to POS] [--mute TRACKS]\n"
    "                        [--solo TRACKS] [--loop A-B|markers --loop-count N]\n"
    "                        [--tempo PERCENT] [--transpose N]\n"
    "                        [--soundfont SF2] [--rate HZ] [--tail SECONDS]\n"
    "Renders the song through the synth player into a WAV or FLAC file (chosen by the\n"
    "extension), as fast as the processor allows; the same song makes the same file.\n"
    "  -o OUT              the file to write; it appears only once it is complete\n"
    "  --from POS          start at POS (milliseconds or measure:beat:tick, from 1:1:0),\n"
    "                      with every controller, program and pitch bend before it chased\n"
    "  --to POS            end at POS instead of the song's end\n"
    "  --mute TRACKS       tracks not to play, such as 1,3-4\n"
    "  --solo TRACKS       play only these tracks\n"
    "  --loop A-B          play from A up to B --loop-count times, then the rest\n"
    "  --loop markers      loop between the markers named loopStart and loopEnd\n"
    "  --loop-count N      the rounds of the loop in the file (needed with --loop)\n"
    "  --tempo PERCENT     play at 25-400 % of the song's tempo\n"
    "  --transpose N       move every note but the drums (channel 10) N semitones, -24..24\n"
    "  --soundfont SF2     the SoundFont (default /usr/share/sounds/sf2/default-GM.sf2)\n"
    "  --rate HZ           sample rate, 8000 to 96000 (default 48000)\n"
    "  --tail SECONDS      sound rendered after the end, for the last notes to fade\n"
    "                      (default 2, at most 60)";

// Ignores case, so "SONG.WAV" passes. The text must be longer than the suffix: a bare ".wav" names
// no file and does not match.
bool endsWith(const std::string &text, const char *suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    // The length test has to come first, or the subtraction could wrap and point outside the text.
    return text.size() > n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

// Seconds from 0 to 60, returned as whole milliseconds: "2.5" gives 2500 and "60" gives 60000.
std::optional<uint32_t> parseSeconds(const std::string &text) {
    // Only digits and points get through, which shuts out forms strtod() would take: signs,
    // exponents, hexadecimal, "inf", "nan" and leading spaces.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    char *end = nullptr;
    const double s = std::strtod(text.c_str(), &end);
    // Text left over after the number is refused: "1.2.3" stops at its second point, and a lone
    // "." converts nothing, so end still points at it.
    if (*end || !(s >= 0.0 && s <= 60.0)) return std::nullopt;
    return static_cast<uint32_t>(std::lround(s * 1000.0));
}

// Returns no value with error set when anything is wrong. The handlers capture o by reference,
// which holds because the parser is used only inside this function.
std::optional<RenderOptions> parseRenderOptions(const Args &args, std::string &error) {
    RenderOptions o;
    const auto position = takePositionOption;
    OptionParser parser;
    parser
        .value(
            "output",
            [&](const std::string &v) -> std::string {
                // An empty string returned from a handler means the value was taken; any other
                // text is the error message. The name's extension is checked after parsing.
                o.out = v;
                return "";
            },
            'o')
        .value("from", [&](const std::string &v) { return position("--from", v, o.from); })
        .value("mute",
               [&](const std::string &v) -> std::string {
                   auto list = parseTrackList(v);
                   // Returning here leaves o.mute as it was; the list is stored only when the
                   // whole of it could be read.
                   if (!list) return "--mute expects track numbers such as 1,3-4, not '" + v + "'";
                   o.mute = *list;
                   return "";
               })
        .value("soundfont",
               [&](const std::string &v) -> std::string {
                   o.soundFont = v;
                   return "";
               })
        .value("rate",
               [&](const std::string &v) -> std::string {
                   auto rate = parseUnsigned(v);
                   if (!rate || *rate < 8000 || *rate > 96000)
                       return "--rate expects 8000 to 96000, not '" + v + "'";
                   o.rate = *rate;
                   return "";
               })
        .value("tail", [&](const std::string &v) -> std::string {
            auto ms = parseSeconds(v);
            if (!ms) return "--tail expects seconds from 0 to 60, not '" + v + "'";
            o.tailMs = *ms;
            return "";
        });
    // Must come before parse(), which can only recognise options that are already registered.
    addTransportOptions(parser, o);
    std::vector<std::string> operands;
    // Any outcome but Run ends here. Help normally never gets this far, because runRender looks
    // for it first.
    if (parser.parse(args, operands, error) != OptionParser::Outcome::Run) return std::nullopt;
    // Runs after parsing, when all the options are known in whatever order they were given.
    if (std::string why = checkTransportOptions(o); !why.empty()) {
        error = why;
        return std::nullopt;
    }
    // A file cannot loop for ever.
    if (o.loop != TransportOptions::Loop::None && o.loopCount == 0) {
        error = "--loop needs --loop-count N in a rendered file (how many rounds it holds)";
        return std::nullopt;
    }
    // Names the first surplus word: "a.mid b c" complains about 'b'.
    if (operands.size() > 1) {
        error = "unexpected word '" + operands[1] + "'";
        return std::nullopt;
    }
    if (!operands.empty()) o.in = operands[0];
    // Catches both a missing operand and one given as an empty string.
    if (o.in.empty()) {
        error = "no input file";
        return std::nullopt;
    }
    if (o.out.empty()) {
        error = "no output file (-o OUT.wav or -o OUT.flac)";
        return std::nullopt;
    }
    // The extension alone picks the format: "x.flac" sets the flag, "x.wav" leaves it as it was,
    // and "x.mp3" is refused.
    if (endsWith(o.out, ".flac")) {
        o.flac = true;
    } else if (!endsWith(o.out, ".wav")) {
        error = "the output file must end in .wav or .flac, not '" + o.out + "'";
        return std::nullopt;
    }
    return o;
}

}  // namespace

int runRender(const Args &args) {
    // Looks through all the words before any parsing, so help wins over mistakes elsewhere on the
    // line. A help word standing where an option's value belongs counts too.
    for (const std::string &a : args)
        if (isHelp(a)) {
            std::puts(kHelp);
            return 0;
        }
    std::string error;
    auto parsed = parseRenderOptions(args, error);
    if (!parsed) return usageError("render", error);
    return renderToFile(*parsed);
}

}  // namespace kw::host
