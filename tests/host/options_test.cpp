// The option parser every kwhost command shares: a table of command lines
// against what each yields, for play (values, "--" and plug-in words),
// record, and a parser with a one-letter option and a switch.
#include "options.h"

#include <gtest/gtest.h>

#include "play/play_options.h"
#include "record/record_options.h"

using namespace kw::host;

namespace {

// One command line and what it must give. The rows are aggregates: a failing row stops after its
// error, which leaves the remaining fields empty, and the test returns before it looks at them.
struct PlayCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, as GoogleTest requires.
    const char *label;
    std::vector<std::string> words;
    const char *error;  // "" when the words are taken
    std::string file;
    std::string player;
    std::vector<std::string> pluginArgs;
};

class PlayCommandLines : public ::testing::TestWithParam<PlayCase> {};

// Runs once for each row of the table below. A refused line must give both an empty result and the
// exact message, so rewording a message in the parser means changing its row too.
TEST_P(PlayCommandLines, GiveTheOptionsOrTheError) {
    const PlayCase &c = GetParam();
    std::string error;
    auto o = parsePlayOptions(c.words, error);
    // Looks at the first character, which is the terminator for "". A row must therefore never
    // hold a null pointer here.
    if (*c.error) {
        EXPECT_FALSE(o);
        EXPECT_EQ(error, c.error);
        return;
    }
    // An assertion rather than an expectation, because the lines below dereference the result.
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->file, c.file);
    EXPECT_EQ(o->player, c.player);
    EXPECT_EQ(o->pluginArgs, c.pluginArgs);
}

using V = std::vector<std::string>;

// The rows pin down where a word ends and what it belongs to. The name stops at the first equals
// sign, so --player=x=y gives the player x=y, and --frm=1 is reported as --frm. A word following
// an option that needs a value is taken even if it looks like an option, as --x is. The lambda
// names each test after its label, such as Forms/PlayCommandLines.GiveTheOptionsOrTheError/stdin.
INSTANTIATE_TEST_SUITE_P(
    Forms, PlayCommandLines,
    ::testing::Values(
        PlayCase{"value_apart", {"a.mid", "--player", "serial"}, "", "a.mid", "serial", {}},
        PlayCase{"value_attached", {"--player=serial", "a.mid"}, "", "a.mid", "serial", {}},
        PlayCase{"value_with_equals", {"a.mid", "--player=x=y"}, "", "a.mid", "x=y", {}},
        PlayCase{"value_looks_like_option", {"a.mid", "--player", "--x"}, "", "a.mid", "--x", {}},
        PlayCase{"stdin", {"-", "--player", "p"}, "", "-", "p", {}},
        PlayCase{"dashes_end_options",
                 {"a.mid", "--player", "p", "--", "--from", "-x", "b"},
                 "",
                 "a.mid",
                 "p",
                 V{"--from", "-x", "b"}},
        PlayCase{"help_after_dashes_is_a_plugin_word",
                 {"a.mid", "--player", "p", "--", "--help"},
                 "",
                 "a.mid",
                 "p",
                 V{"--help"}},
        PlayCase{"unknown_long", {"a.mid", "--frm", "1"}, "unknown option --frm"},
        PlayCase{"unknown_attached", {"a.mid", "--frm=1"}, "unknown option --frm"},
        PlayCase{"unknown_short", {"a.mid", "-x"}, "unknown option -x"},
        PlayCase{"no_prefix_matching", {"a.mid", "--fr", "1"}, "unknown option --fr"},
        PlayCase{"missing_value", {"a.mid", "--from"}, "--from needs a value"},
        PlayCase{
            "empty_attached_player", {"a.mid", "--player="}, "--player needs a name or a path"},
        PlayCase{
            "bad_value_attached",
            {"a.mid", "--from=1:0:0"},
            "--from expects milliseconds, seconds such as 1.5s or measure:beat:tick (from 1:1:0), "
            "not '1:0:0'"},
        PlayCase{
            "two_files", {"a.mid", "b.mid"}, "expects one FILE (plug-in arguments go after --)"},
        PlayCase{"no_file", {"--player", "p"}, "expects a FILE"},
        PlayCase{"plugin_words_without_player",
                 {"a.mid", "--", "x"},
                 "plug-in arguments after -- need --player"}),
    [](const auto &p) { return std::string(p.param.label); });

// Parses the same settings in separate and attached form, with the file first in one and last in
// the other. This plain test can share the name PlayCommandLines with the fixture class because
// the table's suite is registered under the prefix Forms/.
TEST(PlayCommandLines, ValuesInBothFormsMeanTheSame) {
    std::string error;
    auto apart = parsePlayOptions(
        {"a.mid", "--from", "5:1:0", "--mute", "1,3", "--reset", "F07E7F0901F7", "--player", "p"},
        error);
    auto joined = parsePlayOptions(
        {"--from=5:1:0", "--mute=1,3", "--reset=F07E7F0901F7", "--player=p", "a.mid"}, error);
    ASSERT_TRUE(apart && joined) << error;
    EXPECT_TRUE(apart->from.musical && joined->from.musical);
    EXPECT_EQ(apart->from.measure, 5u);
    EXPECT_EQ(joined->from.measure, 5u);
    // From here the two results are compared only with each other: this proves that the forms
    // agree, not what the values are.
    EXPECT_EQ(apart->mute, joined->mute);
    EXPECT_EQ(apart->reset, joined->reset);
    EXPECT_EQ(apart->player, joined->player);
}

TEST(PlayCommandLines, HelpIsSeenAnywhereBeforeTheDashes) {
    // Help wins over a missing file in the first line, over the unknown option --bogus in the
    // second, and is found between other words in the third.
    for (const V &words :
         {V{"--help"}, V{"a.mid", "--bogus", "-h"}, V{"--from=1", "--help", "x"}}) {
        std::string error;
        // Set anew for each line, so that a true left by the one before cannot pass for this one's
        // answer.
        bool help = false;
        // A request for help yields no options, just as an error does; the flag is what tells the
        // two apart.
        EXPECT_FALSE(parsePlayOptions(words, error, &help));
        EXPECT_TRUE(help) << words[0];
    }
}

TEST(RecordCommandLines, BothFormsAndTheDeviceAfterTheDashes) {
    std::string error;
    auto o = parseRecordOptions({"take.mid", "--source=rtmidi", "--seconds=2.5", "--keep-realtime",
                                 "--division", "96", "--", "Midi Through Port-0"},
                                error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->out, "take.mid");
    // The word rtmidi on the command line selects the enumerator Sequencer.
    EXPECT_EQ(o->source, RecordSource::Sequencer);
    // Seconds with a fraction are held as whole milliseconds: 2.5 becomes 2500.
    EXPECT_EQ(o->stopAfterMs, 2500u);
    EXPECT_EQ(o->scale.division, 96u);
    EXPECT_TRUE(o->keepRealtime);
    EXPECT_EQ(o->device, "Midi Through Port-0");

    // The rest of this line is acceptable, so the value attached to the switch is the one reason
    // to refuse it.
    EXPECT_FALSE(parseRecordOptions(
        {"t.mid", "--keep-realtime=yes", "--source", "serial", "--", "/dev/ttyS0"}, error));
    EXPECT_EQ(error, "--keep-realtime takes no value");
    EXPECT_FALSE(parseRecordOptions({"t.mid", "--source"}, error));
    EXPECT_EQ(error, "--source needs a value");
    EXPECT_FALSE(parseRecordOptions({"t.mid", "--source", "serial"}, error));
    EXPECT_EQ(error, "expects the device after --, such as -- /dev/ttyUSB0:31250");
}

// Each "--" gives its words to the option before it among --source, --click,
// --thru and --player; the words run to the next of record's options.
TEST(RecordCommandLines, EachDashesGroupBelongsToItsOption) {
    std::string error;
    auto o = parseRecordOptions({"take.mid",         "--play",         "song.mid",
                                 "--player",         "serial",         "--",
                                 "/dev/pts/3:31250", "--metronome",    "--count-in=2",
                                 "--thru",           "rtmidi",         "--",
                                 "Synth Port",       "--thru-channel", "5",
                                 "--from",           "3:1:0",          "--take-only",
                                 "--source",         "serial",         "--",
                                 "/dev/pts/4"},
                                error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->song, "song.mid");
    EXPECT_EQ(o->player.name, "serial");
    // Words meant for a plug-in are kept as typed, with the :31250 suffix, whereas the recording
    // device further down is expected without it.
    EXPECT_EQ(o->player.args, V{"/dev/pts/3:31250"});
    EXPECT_TRUE(o->metronome);
    EXPECT_EQ(o->countInBars, 2u);
    EXPECT_EQ(o->thru.name, "rtmidi");
    EXPECT_EQ(o->thru.args, V{"Synth Port"});
    // Channels are typed from 1 to 16 but stored from 0, so 5 becomes 4.
    EXPECT_EQ(o->thruChannel, 4);
    EXPECT_TRUE(o->from.musical);
    EXPECT_TRUE(o->takeOnly);
    EXPECT_EQ(o->device, "/dev/pts/4");

    // The device's -- may come first, and clicks take a meter.
    o = parseRecordOptions(
        {"t.mid", "--source", "serial", "--metronome", "--click", "serial", "--time-signature",
         "6/8", "--", "/dev/ttyS0", "--", "/dev/ttyS1:31250"},
        error);
    ASSERT_TRUE(o) << error;
    // The first group goes to --click, the nearest option before it that takes words;
    // --time-signature in between takes none. The second group then falls to --source, which is
    // still without its words.
    EXPECT_EQ(o->click.args, V{"/dev/ttyS0"});
    EXPECT_EQ(o->device, "/dev/ttyS1");
    EXPECT_EQ(o->signature.numerator, 6u);
    EXPECT_EQ(o->signature.denominator, 8u);
}

TEST(RecordCommandLines, ConflictingOrImpossibleOptionsAreRefused) {
    // Added after each row's words to supply a valid source. Because --source then stands nearest
    // to this "--", the device goes to it, and a row such as --thru serial still lacks its own.
    const V dev = {"--source", "serial", "--", "/dev/ttyS0"};
    struct Case {
        V words;
        std::string error;
    };
    // Each row holds one conflict or bad value. In the last, no division is given and 500 ticks
    // per quarter note applies: a 1/64 beat would last 500 * 4 / 64 = 31.25 ticks, which is not
    // whole.
    const Case cases[] = {
        {{"--click", "synth"}, "--click needs --metronome or --count-in: it names where clicks go"},
        {{"--thru-channel", "3"}, "--thru-channel needs --thru"},
        {{"--thru", "serial", "--thru-channel", "17"},
         "--thru-channel expects a channel from 1 to 16, not '17'"},
        {{"--thru", "synth"},
         "--thru sends each message on as it arrives, which the serial and rtmidi outputs do; "
         "'synth' plays whole songs"},
        {{"--thru", "serial"},
         "--thru serial expects the device after its --, such as --thru serial -- "
         "/dev/ttyUSB1:31250"},
        {{"--thru", "rtmidi", "--", "A", "B"},
         "--thru rtmidi takes one sequencer port after its -- (none: the first hardware or "
         "synthesizer port)"},
        {{"--player", "serial"}, "--player needs --play SONG"},
        {{"--from", "1000"}, "--from needs --play SONG"},
        {{"--take-only"}, "--take-only needs --play SONG"},
        {{"--play", "s.mid", "--tempo", "90"},
         "--tempo cannot go with --play: the take is timed by the song's tempo map, division and "
         "time signatures"},
        {{"--play", "s.mid", "--time-signature", "3/4"},
         "--time-signature cannot go with --play: the take is timed by the song's tempo map, "
         "division and time signatures"},
        {{"--play", "s.mid", "--metronome", "--click", "serial"},
         "--click cannot go with --play: the clicks go with the song through its player"},
        {{"--count-in", "17"}, "--count-in expects a number of bars from 0 to 16, not '17'"},
        {{"--time-signature", "3/5"},
         "--time-signature expects N/D with N from 1 to 32 and D a power of two up to 64, such "
         "as 3/4 or 6/8, not '3/5'"},
        {{"--metronome", "--time-signature", "4/64"},
         "a beat of 1/64 is no whole number of ticks at division 500, so clicks and bars would "
         "drift apart"},
    };
    for (const Case &c : cases) {
        // The --take-only row, for example, becomes t.mid --take-only --source serial --
        // /dev/ttyS0.
        V words = {"t.mid"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        words.insert(words.end(), dev.begin(), dev.end());
        std::string error;
        // Failures are labelled with the row's first word, so no row may be empty.
        EXPECT_FALSE(parseRecordOptions(words, error)) << c.words[0];
        EXPECT_EQ(error, c.error) << c.words[0];
    }
    std::string error;
    // The first group satisfies --source, which leaves no option to own the second.
    EXPECT_FALSE(parseRecordOptions({"t.mid", "--source", "serial", "--", "a", "--", "b"}, error));
    EXPECT_EQ(error,
              "a -- after --source's words: every -- follows an option of its own (--source, "
              "--click, --thru or --player)");
}

TEST(OptionParser, OneLetterFormsAndSwitches) {
    // The outcome and the error are checked for every row; output, flags and operands count only
    // where the outcome is Run, so their values in the other rows are mere fillers.
    struct Case {
        V words;
        OptionParser::Outcome outcome;
        std::string output;
        int flags;
        V operands;
        std::string error;
    };
    using O = OptionParser::Outcome;
    // A lone "-" is an ordinary word: an operand by itself, or the value when it follows -o. After
    // "--" even -o and --fast are operands. An error names the option in the form typed, -o or
    // --output.
    const Case cases[] = {
        {{"in", "-o", "x.svg"}, O::Run, "x.svg", 0, {"in"}, ""},
        {{"-ox.svg", "in"}, O::Run, "x.svg", 0, {"in"}, ""},
        {{"--output=x.svg", "in"}, O::Run, "x.svg", 0, {"in"}, ""},
        {{"--output", "x.svg", "in"}, O::Run, "x.svg", 0, {"in"}, ""},
        {{"in", "-o", "-"}, O::Run, "-", 0, {"in"}, ""},
        {{"-", "--fast", "--fast"}, O::Run, "", 2, {"-"}, ""},
        {{"--", "-o", "--fast"}, O::Run, "", 0, {"-o", "--fast"}, ""},
        {{"in", "-o"}, O::Failed, "", 0, {"in"}, "-o needs a file name"},
        {{"in", "--output"}, O::Failed, "", 0, {"in"}, "--output needs a file name"},
        {{"--fast=1"}, O::Failed, "", 0, {}, "--fast takes no value"},
        {{"-q"}, O::Failed, "", 0, {}, "unknown option -q"},
        {{"in", "-h"}, O::Help, "", 0, {}, ""},
        {{"--help"}, O::Help, "", 0, {}, ""},
    };
    for (const Case &c : cases) {
        std::string output, error;
        int flags = 0;
        // A new parser for each row, declared after the variables its callbacks capture by
        // reference, so that those outlive it.
        OptionParser parser;
        parser
            .value(
                "output",
                [&](const std::string &v) {
                    output = v;
                    // An empty string reports no error, and parsing goes on.
                    return std::string();
                },
                'o', "needs a file name")
            .flag("fast", [&] {
                // Counts calls instead of setting a boolean, so that --fast given twice shows as
                // 2.
                ++flags;
                return std::string();
            });
        V operands;
        const std::string line = ::testing::PrintToString(c.words);
        EXPECT_EQ(parser.parse(c.words, operands, error), c.outcome) << line;
        // Compared before the other outcomes are skipped, so a successful parse must also leave
        // the error empty.
        EXPECT_EQ(error, c.error) << line;
        if (c.outcome != O::Run) continue;
        EXPECT_EQ(output, c.output) << line;
        EXPECT_EQ(flags, c.flags) << line;
        EXPECT_EQ(operands, c.operands) << line;
    }
}

}  // namespace
