/*
 * Turns a command's words into calls of the takers it registered, and gives commands a common
 * start and a common loop over song files. Takers run inside parse as their words are met, in
 * command-line order, so those before a bad word have already taken effect when it fails.
 * readCommandLine turns the outcome into an exit status or -1. forEachSong loads and shows one
 * file at a time, and each song is dropped before the next is loaded.
 */
#include "options.h"

#include <unistd.h>

#include <cstdio>

#include "command_common.h"
#include "song/song_file.h"
#include "terminal/progress.h"

namespace kw::host {

OptionParser &OptionParser::value(const std::string &name, ValueTaker take, char letter,
                                  const std::string &missing) {
    entries_.push_back(Entry{name, letter, true, missing, std::move(take), nullptr});
    return *this;
}

OptionParser &OptionParser::flag(const std::string &name, SwitchTaker take, char letter) {
    entries_.push_back(Entry{name, letter, false, "", nullptr, std::move(take)});
    return *this;
}

// Only the addresses are kept, so both must outlive the calls to parse. When "--" is absent, rest
// keeps what it held, while given is set to false.
OptionParser &OptionParser::keepAfterDashes(std::vector<std::string> &rest, bool *given) {
    rest_ = &rest;
    dashesGiven_ = given;
    return *this;
}

const OptionParser::Entry *OptionParser::findLong(const std::string &name) const {
    for (const Entry &e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

const OptionParser::Entry *OptionParser::findLetter(char letter) const {
    // Letter 0 marks an option with no short form and must match nothing.
    for (const Entry &e : entries_)
        if (letter != 0 && e.letter == letter) return &e;
    return nullptr;
}

OptionParser::Outcome OptionParser::parse(const std::vector<std::string> &args,
                                          std::vector<std::string> &operands,
                                          std::string &error) const {
    // Help wins over every other word before "--": "kwhost play --bogus --help"
    // shows the help, as a user asking for it wants.
    for (const std::string &a : args) {
        if (a == "--") break;
        if (isHelp(a)) return Outcome::Help;
    }
    if (dashesGiven_) *dashesGiven_ = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--") {
            auto after = args.begin() + static_cast<std::ptrdiff_t>(i) + 1;
            if (rest_) {
                rest_->assign(after, args.end());
                if (dashesGiven_) *dashesGiven_ = true;
            } else {
                operands.insert(operands.end(), after, args.end());
            }
            break;
        }
        // The size test also makes an empty word an operand, and guards the look at a[1] below.
        if (a.size() < 2 || a[0] != '-') {  // an operand, "-" among them
            operands.push_back(a);
            continue;
        }
        const Entry *entry = nullptr;
        std::string spelling;  // as the user wrote the option, for messages
        std::string value;
        bool attached = false;  // --name=VALUE or -xVALUE
        if (a[1] == '-') {
            // --from=5:1:0 splits at the first '=' into --from and 5:1:0; a later '=' stays in the
            // value. With no '=', substr takes the whole word.
            const size_t eq = a.find('=');
            spelling = a.substr(0, eq);
            entry = findLong(spelling.substr(2));
            if (eq != std::string::npos) {
                attached = true;
                value = a.substr(eq + 1);
            }
        } else {
            // -oout.svg splits into -o and out.svg. An '=' is not special here: -o=x gives the
            // value "=x".
            spelling = a.substr(0, 2);
            entry = findLetter(a[1]);
            if (a.size() > 2) {
                attached = true;
                value = a.substr(2);
            }
        }
        if (!entry) {
            error = "unknown option " + spelling;
            return Outcome::Failed;
        }
        std::string problem;
        if (entry->takesValue) {
            if (!attached) {
                if (i + 1 >= args.size()) {
                    error = spelling + " " + entry->missing;
                    return Outcome::Failed;
                }
                // The next word is taken even if it starts with a dash or is "--"; stepping i
                // keeps it from being read again as an option or operand.
                value = args[++i];
            }
            problem = entry->takeValue(value);
        } else {
            // Switches cannot be bundled: if -a is a switch, -ab is refused as "unknown option -a
            // (in -ab)".
            if (attached) {
                error = a[1] == '-' ? spelling + " takes no value"
                                    : "unknown option " + spelling + " (in " + a + ")";
                return Outcome::Failed;
            }
            problem = entry->takeSwitch();
        }
        if (!problem.empty()) {
            error = problem;
            return Outcome::Failed;
        }
    }
    return Outcome::Run;
}

std::vector<std::string> OptionParser::spellings() const {
    std::vector<std::string> all;
    for (const Entry &e : entries_) {
        all.push_back("--" + e.name);
        if (e.letter) all.push_back(std::string("-") + e.letter);
    }
    return all;
}

int forEachSong(const std::vector<std::string> &files,
                const std::function<void(SongFile &file)> &show) {
    int status = 0;
    bool first = true;
    for (const std::string &path : files) {
        SongFile file;
        std::string error;
        Progress::begin(path);
        if (!file.load(path, error)) {
            // One failure fixes the status at 1; files shown later do not reset it.
            status = fail(path, error);
            continue;
        }
        // Output on the same terminal is sign of life enough, and is not to
        // be mixed with the line.
        if (isatty(STDOUT_FILENO))
            Progress::end();
        else
            Progress::stage("writing");
        // first is cleared only by a file that loaded, so failed ones before it leave no blank
        // line at the top.
        if (files.size() > 1) std::printf("%s==> %s <==\n", first ? "" : "\n", path.c_str());
        first = false;
        show(file);
        Progress::end();
    }
    return status;
}

int readCommandLine(const std::string &command, const OptionParser &parser,
                    const std::vector<std::string> &args, std::vector<std::string> &operands,
                    const char *help) {
    std::string error;
    switch (parser.parse(args, operands, error)) {
        case OptionParser::Outcome::Help:
            std::puts(help);
            return 0;
        case OptionParser::Outcome::Failed:
            return usageError(command, error);
        case OptionParser::Outcome::Run:
            break;
    }
    // Differs from the 0 and 2 returned above, so the caller can tell going on from stopping.
    return -1;
}

}  // namespace kw::host
