// kwhost info, dump, write, players and the examples: golden output on small
// fixtures, a write round trip, and the errors a user meets most.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

class GoldenOutput : public ::testing::TestWithParam<const char *> {};

TEST_P(GoldenOutput, MatchesTheKeptText) {
    // The parameter carries both halves of the test: from "two_tracks.info" come the input
    // two_tracks.mid and the command info, while the whole name selects the golden text
    // two_tracks.info.txt.
    std::string name = GetParam();  // "two_tracks.info"
    std::string file = name.substr(0, name.find('.')) + ".mid";
    std::string command = name.substr(name.find('.') + 1);
    // Run inside the fixture folder with a bare file name, because info prints the name as it was
    // given; a full path would make the golden text depend on where the sources lie.
    RunResult r = run({kKwhost, command, file}, kFixtures);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, readFile(kGolden + "/" + name + ".txt"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenOutput,
                         ::testing::Values("two_tracks.info", "two_tracks.dump", "odd.info",
                                           "odd.dump"),
                         [](const auto &p) {
                             // A test name in GoogleTest may hold only letters, digits and
                             // underscores, so the dot has to go: "odd.dump" becomes "odd_dump".
                             std::string s = p.param;
                             s[s.find('.')] = '_';
                             return s;
                         });

// One failing command line: label becomes the test's name, so it must be unique and hold no spaces
// or punctuation, args follow the program name, and message is a part of the expected standard
// error, not all of it.
struct ErrorCase {
    const char *label;
    std::vector<std::string> args;
    int status;
    const char *message;
};

class CommandErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandErrors, ExitStatusAndMessage) {
    const ErrorCase &c = GetParam();
    std::vector<std::string> argv{kKwhost};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = run(argv, kFixtures);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "stderr: " << r.err;
    // Only the cases with status 1 are held to an empty standard output; those with status 2 leave
    // it unchecked.
    if (c.status == 1) {
        EXPECT_EQ(r.out, "");
    }
}

// Status 1 stands for a command that was understood but failed on its file, player or position;
// status 2 for a command line that is refused. The positions show the border: short.mid has four
// beats of 96 ticks in measure 1, so 1:1:96 is refused with 2, while 1:4:95, the last tick of that
// measure, is a valid position and fails with 1 only because the song is over by then.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandErrors,
    ::testing::Values(
        ErrorCase{"missing_file",
                  {"info", "missing.mid"},
                  1,
                  "kwhost: missing.mid: No such file or directory"},
        ErrorCase{"not_midi",
                  {"dump", "not_midi.txt"},
                  1,
                  "kwhost: not_midi.txt: not a Standard MIDI File"},
        ErrorCase{"folder", {"info", "."}, 1, "kwhost: .: is a directory"},
        ErrorCase{"unknown_player",
                  {"play", "short.mid", "--player", "nosuch"},
                  1,
                  "kwhost: play: unknown player 'nosuch' (available:"},
        ErrorCase{"player_path_missing",
                  {"play", "short.mid", "--player", "./nosuch.so"},
                  1,
                  "player plug-in ./nosuch.so not found"},
        ErrorCase{"player_not_a_module",
                  {"play", "short.mid", "--player", "./two_tracks.mid"},
                  1,
                  "kwhost: ./two_tracks.mid: invalid ELF header\n"},
        ErrorCase{"start_after_end",
                  {"play", "short.mid", "--from", "9:1:0"},
                  1,
                  "lies after the end of the song"},
        ErrorCase{
            "mute_no_such_track", {"play", "short.mid", "--mute", "7"}, 1, "there is no track 7"},
        ErrorCase{"bad_start", {"play", "short.mid", "--from", "1:0:0"}, 2, "--from expects"},
        ErrorCase{"bad_reset", {"play", "short.mid", "--reset", "F07E7F09"}, 2, "--reset expects"},
        ErrorCase{"args_without_player", {"play", "short.mid", "--", "x"}, 2, "need --player"},
        ErrorCase{"write_to_missing_folder",
                  {"write", "short.mid", "no/such/dir/out.mid"},
                  1,
                  "kwhost: no/such/dir/out.mid: No such file or directory"},
        ErrorCase{"roll_bad_suffix",
                  {"roll", "short.mid", "-o", "roll.txt"},
                  2,
                  "must end in .svg or .png"},
        ErrorCase{"no_file", {"info"}, 2, "kwhost info: expects a FILE"},
        ErrorCase{"unknown_command", {"frobnicate"}, 2, "unknown command 'frobnicate'"},
        ErrorCase{"ports_of_no_player", {"ports", "extern"}, 2, "no player plug-in 'extern'"},
        // The shared option parser: unknown options and missing values are usage errors.
        ErrorCase{"unknown_option_attached",
                  {"write", "--format2=x", "short.mid", "o.mid"},
                  2,
                  "kwhost write: unknown option --format2"},
        ErrorCase{
            "switch_with_value", {"write", "--repair=yes", "a", "b"}, 2, "--repair takes no value"},
        ErrorCase{"roll_output_missing",
                  {"roll", "short.mid", "--output"},
                  2,
                  "--output needs a file name"},
        ErrorCase{"help_of_no_command", {"help", "frobnicate"}, 2, "unknown command 'frobnicate'"},
        // A beat or a tick past what the time signature there holds is refused,
        // not taken as a later beat or measure (the demo song is in 3/4 in measures 5-8).
        ErrorCase{"beat_past_the_measure",
                  {"play", kDemoSong, "--from", "6:4:0"},
                  2,
                  "kwhost play: --from 6:4:0: measure 6 is in 3/4, so its beats are 1 to 3"},
        ErrorCase{"beat_past_a_four_four_measure",
                  {"play", "short.mid", "--from=1:5:0"},
                  2,
                  "measure 1 is in 4/4, so its beats are 1 to 4"},
        ErrorCase{"tick_past_the_beat",
                  {"play", "short.mid", "--from", "1:1:96"},
                  2,
                  "a beat of measure 1 (4/4) has 96 ticks, so its ticks are 0 to 95"},
        ErrorCase{"last_tick_of_a_beat_is_a_position",
                  {"play", "short.mid", "--from", "1:4:95"},
                  1,
                  "lies after the end of the song"},
        ErrorCase{"seconds_after_the_end",
                  {"play", "short.mid", "--from", "0.6s"},
                  1,
                  "start position 600 ms lies after the end"}),
    [](const auto &p) { return std::string(p.param.label); });

// Shell words for a command line run by /bin/sh (for standard input from a file).
std::string shellLine(const std::vector<std::string> &words) {
    // Each word is put in single quotes with a blank before it, so the result can directly follow
    // other shell text such as a pipe sign. The words themselves must not hold a single quote,
    // which would end the quoting early.
    std::string line;
    for (const std::string &w : words) line += " '" + w + "'";
    return line;
}

TEST(UnixHabits, VersionAndHelpOfACommand) {
    RunResult r = run({kKwhost, "--version"});
    EXPECT_EQ(r.status, 0);
    // The whole line is compared, so a new version number has to be entered here as well.
    EXPECT_EQ(r.out, "kwhost 0.2.0\n");
    for (const char *command :
         {"info", "dump", "write", "roll", "players", "play", "ports", "record"}) {
        // Both ways of asking for help must give the same text, so a command's help cannot differ
        // between them.
        RunResult help = run({kKwhost, "help", command});
        RunResult own = run({kKwhost, command, "--help"});
        EXPECT_EQ(help.status, 0) << command;
        EXPECT_EQ(own.status, 0) << command;
        EXPECT_EQ(help.out, own.out) << command;
        // The 14 is the length of "usage: kwhost "; for info the first 18 characters of the help
        // are compared.
        EXPECT_EQ(help.out.compare(0, 14 + std::string(command).size(),
                                   std::string("usage: kwhost ") + command),
                  0)
            << help.out;
    }
    EXPECT_EQ(run({kKwhost, "help"}).out, run({kKwhost, "--help"}).out);
    // An installed package has the manual page, not the project's README.
    RunResult play = run({kKwhost, "help", "play"});
    EXPECT_EQ(play.out.find("README"), std::string::npos) << play.out;
    EXPECT_NE(play.out.find("(see man kwhost,"), std::string::npos) << play.out;
}

TEST(UnixHabits, DashReadsTheSongFromStandardInput) {
    for (const char *command : {"info", "dump"}) {
        RunResult piped = run(
            {"/bin/sh", "-c", shellLine({kKwhost, command, "-"}) + " < two_tracks.mid"}, kFixtures);
        RunResult named = run({kKwhost, command, "two_tracks.mid"}, kFixtures);
        ASSERT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.err, "");
        if (std::string(command) == "info") {
            // The file's own line names it "-".
            EXPECT_EQ(piped.out.compare(0, 14, "file        - "), 0) << piped.out;
            // From the first line end on, the two outputs must agree; this leaves out just the
            // first line, where the names differ.
            EXPECT_EQ(piped.out.substr(piped.out.find('\n')),
                      named.out.substr(named.out.find('\n')));
        } else {
            EXPECT_EQ(piped.out, named.out);
        }
    }
    // Written from standard input through a pipe, the song is the same.
    std::string dir = makeTempDir();
    // Unlike the redirected file above, a pipe cannot be rewound and has no size to ask for, so
    // this covers reading a song of unknown length.
    RunResult w = run({"/bin/sh", "-c",
                       "cat two_tracks.mid |" + shellLine({kKwhost, "write", "-", dir + "/o.mid"})},
                      kFixtures);
    // The status of a shell pipeline is that of its last command, so this is the result of kwhost
    // write and not of cat.
    ASSERT_EQ(w.status, 0) << w.err;
    // The dumps are compared rather than the file bytes, because writing normalises the file and
    // may change bytes without changing an event.
    EXPECT_EQ(run({kKwhost, "dump", dir + "/o.mid"}).out,
              run({kKwhost, "dump", "two_tracks.mid"}, kFixtures).out);
    std::remove((dir + "/o.mid").c_str());
    // Nothing on standard input is no MIDI file.
    RunResult empty = run({kKwhost, "info", "-"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("kwhost: -: not a Standard MIDI File"), std::string::npos)
        << empty.err;
    // rmdir removes only an empty folder, so each file made in it has to be removed first.
    rmdir(dir.c_str());
}

TEST(UnixHabits, SeveralFilesEachUnderItsNameAndAFailureDoesNotStopTheRest) {
    for (const char *command : {"info", "dump"}) {
        SCOPED_TRACE(command);
        RunResult r =
            run({kKwhost, command, "two_tracks.mid", "missing.mid", "short.mid"}, kFixtures);
        // One unreadable file makes the exit status 1 even though the two others were read and
        // printed.
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "kwhost: missing.mid: No such file or directory\n");
        // The expected text is put together from runs with a single file: a heading before each,
        // an empty line between them, and no heading for the missing file, which appears on
        // standard error alone.
        const std::string expected =
            "==> two_tracks.mid <==\n" + run({kKwhost, command, "two_tracks.mid"}, kFixtures).out +
            "\n==> short.mid <==\n" + run({kKwhost, command, "short.mid"}, kFixtures).out;
        EXPECT_EQ(r.out, expected);
        // All of them read: exit 0.
        EXPECT_EQ(run({kKwhost, command, "short.mid", "odd.mid"}, kFixtures).status, 0);
    }
}

// Runs kwhost with standard error on a pseudo-terminal (as in a terminal
// window) and standard output into a file; returns what each received.
RunResult runWithTerminalStderr(const std::vector<std::string> &args) {
    RunResult r;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return r;
    // Standard output goes to a file and not to a pipe, so the parent has only the terminal to
    // drain and the child cannot block on a full pipe. The path is fixed before the fork because
    // both processes use it.
    std::string dir = makeTempDir(), outPath = dir + "/out";
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The child leaves with _exit, which skips the exit handlers and the buffered output it
        // inherited from the test process. As in a shell, 126 and 127 mean that the program could
        // not be started.
        if (out < 0 || chdir(kFixtures.c_str()) != 0) _exit(126);
        dup2(out, 1);
        dup2(slave, 2);
        close(master);
        // The pointers refer to strings that stay alive until execv replaces the process. The
        // casts only satisfy its parameter type, since execv does not change the strings, and the
        // closing null pointer marks the end of the list.
        std::vector<char *> argv{const_cast<char *>(kKwhost.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent must give up its own copy of the terminal side. While it stayed open, the
    // terminal would still count as in use and the read below would not report the end after the
    // child has gone.
    close(slave);
    // Read the terminal until the program is gone and the terminal is empty.
    char buffer[4096];
    for (;;) {
        pollfd pfd{master, POLLIN, 0};
        // poll also returns above 0 for a hang-up without data; the read then fails or returns
        // nothing and ends the loop. The timeout of 100 ms lets the loop look at the child from
        // time to time.
        if (poll(&pfd, 1, 100) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                r.err.append(buffer, static_cast<size_t>(n));
                // Goes back to poll while data keeps coming, so the text still waiting in the
                // terminal is taken before the child's state is looked at.
                continue;
            }
            // A signal that interrupts the read is not the end of the output, so the read is tried
            // again.
            if (n < 0 && errno == EINTR) continue;
            break;  // EIO: no program holds the terminal any more
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
        }
    }
    int status = 0;
    // When reading ends before the loop has seen the child exit, the child is reaped here. A child
    // ended by signal 11 gives 128 + 11 = 139, as a shell reports it.
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(master);
    // Read only after the child has been waited for, so the file holds all of its output.
    r.out = readFile(outPath);
    std::remove(outPath.c_str());
    rmdir(dir.c_str());
    return r;
}

TEST(UnixHabits, ProgressOnATerminalIsClearedAndNeverReachesTheOutput) {
    // The carriage return goes back to the first column and the escape sequence erases from there
    // to the end of the line. These four bytes come before each progress text and message looked
    // for below.
    const std::string clear = "\r\033[K";
    RunResult r = runWithTerminalStderr({"dump", "two_tracks.mid"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output holds the dump and nothing of the progress line.
    EXPECT_EQ(r.out, readFile(kGolden + "/two_tracks.dump.txt"));
    // Searching for the erase sequence together with the text shows that each stage was drawn on a
    // cleared line. Each stage is searched for on its own, so their order is not checked.
    for (const char *stage : {"reading", "parsing", "sorting", "timing", "indexing", "writing 0%"})
        EXPECT_NE(r.err.find(clear + "kwhost: two_tracks.mid: " + stage), std::string::npos)
            << stage << "\n"
            << r.err;
    // Redrawn in place (no new line) and cleared at the end.
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
    // This has to stop the test, because with a shorter text the subtraction in the next line
    // would wrap and substr would throw.
    ASSERT_GE(r.err.size(), clear.size());
    EXPECT_EQ(r.err.substr(r.err.size() - clear.size()), clear) << r.err;

    // A message starts on a cleared line, and the next file is still read.
    r = runWithTerminalStderr({"info", "missing.mid", "short.mid"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(clear + "kwhost: missing.mid: No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("==> short.mid <==\nfile        short.mid"), std::string::npos) << r.out;

    // roll: the stages of the drawing, and its one line of output.
    std::string dir = makeTempDir();
    // The helper runs the program in the fixture folder, so short.mid is found by its bare name
    // while the picture goes to the temporary folder by path.
    r = runWithTerminalStderr({"roll", "short.mid", "-o", dir + "/r.png"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kwhost: short.mid: drawing and compressing"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - clear.size()), clear) << r.err;
    // rfind with position 0 can match only at the very beginning, which makes this a test for how
    // the output starts.
    EXPECT_EQ(r.out.rfind(dir + "/r.png: 5 notes", 0), 0u) << r.out;
    std::remove((dir + "/r.png").c_str());
    rmdir(dir.c_str());
}

TEST(UnixHabits, OptionValuesAttachedWithEquals) {
    // The manual's own form, --output=x, draws the same picture as -o x.
    std::string dir = makeTempDir();
    // The two runs also differ in where the option stands, after the file name here and before it
    // in the next, so both orders are covered.
    RunResult a = run({kKwhost, "roll", "two_tracks.mid", "--output=" + dir + "/a.svg"}, kFixtures);
    RunResult b = run({kKwhost, "roll", "-o", dir + "/b.svg", "two_tracks.mid"}, kFixtures);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(readFile(dir + "/a.svg"), readFile(dir + "/b.svg"));
    // Two empty files would be equal as well, so the comparison above proves something only if the
    // picture has content.
    EXPECT_FALSE(readFile(dir + "/a.svg").empty());
    std::remove((dir + "/a.svg").c_str());
    std::remove((dir + "/b.svg").c_str());
    rmdir(dir.c_str());
}

TEST(Write, RoundTripKeepsEveryEventAndChunk) {
    std::string dir = makeTempDir();
    for (const char *name : {"two_tracks.mid", "odd.mid", "short.mid"}) {
        SCOPED_TRACE(name);
        std::string out = dir + "/out.mid";
        RunResult w = run({kKwhost, "write", name, out}, kFixtures);
        ASSERT_EQ(w.status, 0) << w.err;
        RunResult before = run({kKwhost, "dump", name}, kFixtures);
        RunResult after = run({kKwhost, "dump", out});
        EXPECT_EQ(before.out, after.out);
        // Writing again gives the same bytes: the output is normalised.
        std::string again = dir + "/again.mid";
        ASSERT_EQ(run({kKwhost, "write", out, again}).status, 0);
        EXPECT_EQ(readFile(out), readFile(again));
        std::remove(out.c_str());
        std::remove(again.c_str());
    }
    // Looks at what is not an event: info on the written copy must still list the chunk of type
    // XFIH with its 5 data bytes.
    ASSERT_EQ(run({kKwhost, "write", "odd.mid", dir + "/odd.mid"}, kFixtures).status, 0);
    EXPECT_NE(run({kKwhost, "info", dir + "/odd.mid"}).out.find("XFIH  5 data bytes"),
              std::string::npos);
    std::remove((dir + "/odd.mid").c_str());
    rmdir(dir.c_str());
}

TEST(Write, Format0MergesAndFormat1SplitsByChannel) {
    std::string dir = makeTempDir();
    std::string f0 = dir + "/f0.mid", f1 = dir + "/f1.mid";
    // f0 is the input of the next step as well as a result. Merging leaves a single track, so the
    // division into tracks is gone and the later split has to find it again from the channels.
    ASSERT_EQ(run({kKwhost, "write", "--format0", "two_tracks.mid", f0}, kFixtures).status, 0);
    RunResult info0 = run({kKwhost, "info", f0});
    EXPECT_NE(info0.out.find("format      0\ntracks      1\n"), std::string::npos) << info0.out;
    EXPECT_NE(info0.out.find("events      17\n"), std::string::npos);

    // The option stands after both file names here and before them in the call above; either place
    // must work.
    ASSERT_EQ(run({kKwhost, "write", f0, f1, "--format1"}).status, 0);
    RunResult info1 = run({kKwhost, "info", f1});
    // Meta events in track 0, channel 1 in track 1, channel 2 in track 2.
    EXPECT_NE(info1.out.find("format      1\ntracks      3\n"), std::string::npos) << info1.out;
    // The blanks belong to the table's columns, so a change of the column widths in info has to be
    // followed here.
    EXPECT_NE(info1.out.find("  1   (no name)                channels 1            notes 3"),
              std::string::npos)
        << info1.out;
    EXPECT_NE(info1.out.find("  2   (no name)                channels 2            notes 1"),
              std::string::npos);

    // The events themselves, times included, do not change; only their tracks.
    auto withoutTracks = [](std::string dump) {
        std::string s;
        std::istringstream in(dump);
        // Cuts columns 34 to 39 out of each dump line, the six characters that hold the track.
        // Each line must be at least 40 characters long, since substr throws when it starts past
        // the end.
        for (std::string line; std::getline(in, line);)
            s += line.substr(0, 34) + line.substr(40) + "\n";
        return s;
    };
    std::string original = run({kKwhost, "dump", "two_tracks.mid"}, kFixtures).out;
    std::string merged = withoutTracks(run({kKwhost, "dump", f0}).out);
    std::string split = withoutTracks(run({kKwhost, "dump", f1}).out);
    // The merged dump must match the original line for line, order included. The split one is held
    // only to three sample lines and to the same number of lines.
    EXPECT_EQ(merged, withoutTracks(original));
    for (std::string line : {"ch 1 program 73 (Flute)", "ch 2 note on G4 (67) velocity 80",
                             "tempo 500000 us per quarter (120.00 bpm)"})
        EXPECT_NE(split.find(line), std::string::npos) << line;
    EXPECT_EQ(countOf(split, "\n"), countOf(merged, "\n"));
    std::remove(f0.c_str());
    std::remove(f1.c_str());
    rmdir(dir.c_str());
}

TEST(Players, ListsTheSerialPlayerWithItsDescription) {
    // A build without the serial plug-in skips this test instead of failing it.
    if (access(kSerialPlayer.c_str(), R_OK) != 0) GTEST_SKIP() << "kwplay_serial.so is not built";
    RunResult r = run({kKwhost, "players"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The description includes the player's version, so a change of that version has to be made
    // here too.
    EXPECT_NE(r.out.find("serial   KW MIDI Player for Serial port v.0.02"), std::string::npos)
        << r.out;
}

TEST(Examples, ComposerWritesTheKeptDemoSong) {
    std::string dir = makeTempDir();
    std::string out = dir + "/demo.mid";
    RunResult r = run({std::string(KW_BUILD_DIR) + "/bin/compose_demo", out});
    ASSERT_EQ(r.status, 0) << r.err;
    // The comparison is byte for byte, so any change in what compose_demo writes means that the
    // kept file must be made again.
    EXPECT_EQ(readFile(out), readFile(kDemoSong))
        << "examples/kwmidi_demo.mid is out of date: run build/bin/compose_demo "
           "examples/kwmidi_demo.mid";
    RunResult info = run({kKwhost, "info", out});
    EXPECT_NE(info.out.find("tracks      4\n"), std::string::npos);
    // The position case beat_past_the_measure above relies on the 3/4 measures of this song.
    EXPECT_NE(info.out.find("time signature 3/4"), std::string::npos);
    std::remove(out.c_str());
    rmdir(dir.c_str());
}

}  // namespace

namespace {

// `kwhost ports` on the machine the tests run on, as a user runs it (the
// MPU-401 probe is left out: it would write to this machine's I/O ports).
TEST(Ports, ListsEachPlayersOutputsOnThisMachine) {
    // The players are named one by one because that is what keeps the MPU-401 probe out of the
    // run; the check for "mpu401" below makes sure that it stayed out.
    RunResult r = run({kKwhost, "ports", "rtmidi", "serial", "mmos2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The listing pads each player's name to nine columns, and the line under mmos2 is indented by
    // the same nine, so its outputs line up.
    EXPECT_EQ(r.out.compare(0, 9, "rtmidi   "), 0) << r.out;
    EXPECT_NE(r.out.find("\nserial   "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nmmos2    MCI devices (--player mmos2 -- DEVICE)\n         sequencer "),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("mpu401"), std::string::npos) << r.out;
    // With a sequencer present, the outputs depend on the machine and no fixed text can be
    // expected, so the test ends here; the rest runs only where the device is absent.
    if (access("/dev/snd/seq", F_OK) == 0) return;
    // A kernel without the sequencer: each place says so, and a play that
    // finds no output points to the listing.
    EXPECT_NE(r.out.find("rtmidi   no ALSA sequencer on this machine"), std::string::npos) << r.out;
    r = run({kKwhost, "play", "short.mid", "--player", "rtmidi"}, kFixtures);
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so the order counts: first the player's own error,
    // then the cause on this machine with its remedy, then the pointer to the listing.
    EXPECT_EQ(r.err,
              "kwhost: player rtmidi: No MIDI.SYS driver. (error 7012)\n"
              "kwhost: no ALSA sequencer on this machine (/dev/snd/seq is missing): load it "
              "with 'sudo modprobe snd-seq'\n"
              "kwhost: 'kwhost ports' lists what each player can play to on this machine\n");
}

}  // namespace
