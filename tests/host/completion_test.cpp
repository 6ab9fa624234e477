// The bash completion script (completion/kwhost) run by bash with the
// bash-completion helpers, as a shell calls it when Tab is pressed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

// The fixture skips its tests when this file can't be read, since complete() sources it before the
// script.
const std::string kHelpers = "/usr/share/bash-completion/bash_completion";
const std::string kScript = std::string(KW_SOURCE_DIR) + "/completion/kwhost";

// What the script offers for `line` (the cursor at its end), as bash splits
// it into words: at blanks, and around '=' (COMP_WORDBREAKS).
std::vector<std::string> complete(const std::string &line, const std::string &cwd = ".",
                                  const std::string &script = kScript,
                                  const std::string &kwhost = kKwhost) {
    // For "kwhost record o.mid --source=r" the words become kwhost, record, o.mid, --source, = and
    // r.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) {
        // Each pass cuts the word after its next '='. What is left is pushed even when empty, so
        // "--source=" gives "--source", "=" and an empty word for the cursor to stand on.
        for (size_t eq; (eq = w.find('=')) != std::string::npos; w.erase(0, eq + 1)) {
            words.push_back(w.substr(0, eq));
            words.push_back("=");
        }
        words.push_back(w);
    }
    // A blank at the end means that the cursor is on a new word with nothing typed yet. `line`
    // must not be empty here, and further down it must hold a blank.
    if (line.back() == ' ') words.push_back("");
    // With bash -c, "_" becomes $0 and the full line $1; after the shift, "$@" is exactly the
    // words. compopt is replaced by an empty function because the builtin fails outside a
    // completion that bash itself has started.
    std::vector<std::string> argv = {
        "/bin/bash", "-c",
        "source '" + kHelpers + "' && source '" + script +
            "' && compopt() { :; } && COMP_LINE=$1 && shift && COMP_WORDS=(\"$@\") && "
            "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) && COMP_POINT=${#COMP_LINE} && _kwhost; "
            "printf '%s\\n' \"${COMPREPLY[@]}\"",
        "_", kwhost + line.substr(line.find(' '))};
    // The path of the program takes the place of the typed "kwhost", as it does in COMP_LINE
    // above, so the typed first word is skipped.
    argv.push_back(kwhost);
    argv.insert(argv.end(), words.begin() + 1, words.end());
    RunResult r = run(argv, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> offered;
    std::istringstream out(r.out);
    // printf prints one blank line for an empty COMPREPLY, so blank lines are dropped and no offer
    // gives an empty vector.
    for (std::string s; std::getline(out, s);)
        if (!s.empty()) offered.push_back(s);
    // Expected lists must be written in byte order. Duplicates stay, so a word offered twice fails
    // the comparison.
    std::sort(offered.begin(), offered.end());
    return offered;
}

class Completion : public ::testing::Test {
  protected:
    // A skip in SetUp keeps the test body from running.
    void SetUp() override {
        if (access(kHelpers.c_str(), R_OK) != 0) GTEST_SKIP() << "bash-completion is not installed";
    }
};

using V = std::vector<std::string>;

TEST_F(Completion, CommandsOptionsAndTheirValues) {
    const struct {
        const char *line;
        V offered;
    } cases[] = {
        {"kwhost pl", {"play", "players"}},
        {"kwhost --v", {"--version"}},
        {"kwhost help rec", {"record"}},
        {"kwhost write a.mid --f", {"--format0", "--format1"}},
        {"kwhost record o.mid --k", {"--keep-realtime"}},
        {"kwhost roll a.mid --o", {"--output"}},
        {"kwhost record o.mid --source ", {"rtmidi", "serial"}},
        {"kwhost record o.mid --source=r", {"rtmidi"}},
        {"kwhost ports m", {"mmos2", "mpu401"}},
        {"kwhost play x.mid --from ", {}},
        {"kwhost play x.mid --player mpu401 -- ", {"300", "330"}},
        {"kwhost record o.mid --me", {"--metronome"}},
        {"kwhost record o.mid --thru", {"--thru", "--thru-channel"}},
        {"kwhost record o.mid --count-in ", {}},
        // Each -- of record: the words of the option before it.
        {"kwhost record o.mid --metronome --click mpu401 -- ", {"300", "330"}},
        {"kwhost record o.mid --play s.mid --player=mpu401 --source serial -- /dev/x "
         "--metronome -- ",
         {"300", "330"}},
        {"kwhost record o.mid --play s.mid --player mpu401 -- 300 --t",
         {"--take-only", "--tempo", "--thru", "--thru-channel", "--time-signature"}},
    };
    for (const auto &c : cases) EXPECT_EQ(complete(c.line), c.offered) << c.line;
}

TEST_F(Completion, PlayerNamesAndTheSerialDevicesTheyPlayTo) {
    if (access(kSerialPlayer.c_str(), R_OK) != 0) GTEST_SKIP() << "kwplay_serial.so is not built";
    // The parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ(complete("kwhost play x.mid --player s"), (V{"serial", "synth"}));
    EXPECT_EQ(complete("kwhost play x.mid --player se"), V{"serial"});
    EXPECT_EQ(complete("kwhost play x.mid --player=se"), V{"serial"});
    const V players = complete("kwhost play x.mid --player ");
    EXPECT_NE(std::find(players.begin(), players.end(), "rtmidi"), players.end());
    // The devices are the ones 'kwhost ports serial' lists on this machine.
    V devices;
    std::istringstream ports(run({kKwhost, "ports", "serial"}).out);
    // A device line is indented by nine blanks. In "         /dev/ttyS0 x" the next blank is at
    // 19, so ten characters from 9 on are the device; with no further blank, the rest of the line
    // is taken.
    for (std::string line; std::getline(ports, line);)
        if (line.rfind("         /dev/", 0) == 0)
            devices.push_back(line.substr(9, line.find(' ', 9) - 9));
    std::sort(devices.begin(), devices.end());
    // The name of a player and the path of its module must lead to the same devices. On a machine
    // without any, both lists are empty.
    EXPECT_EQ(complete("kwhost play x.mid --player serial -- "), devices);
    EXPECT_EQ(complete("kwhost play x.mid --player " + kSerialPlayer + " -- "), devices);
}

TEST_F(Completion, FilesOfTheKindTheCommandTakes) {
    std::string dir = makeTempDir();
    for (const char *name : {"song.mid", "OLD.MID", "notes.txt", "roll.svg", "roll.png"})
        std::ofstream(dir + "/" + name) << "x";
    // The extension counts in either case, and capitals sort first. The names are relative because
    // bash runs in `dir`.
    EXPECT_EQ(complete("kwhost info ", dir), (V{"OLD.MID", "song.mid"}));
    EXPECT_EQ(complete("kwhost roll song.mid -o ", dir), (V{"roll.png", "roll.svg"}));
    // rmdir removes only an empty directory, so the files go first.
    for (const char *name : {"song.mid", "OLD.MID", "notes.txt", "roll.svg", "roll.png"})
        std::remove((dir + "/" + name).c_str());
    rmdir(dir.c_str());
}

}  // namespace
