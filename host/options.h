// The option parser every kwhost command shares.
//
// A command lists its options; the parser reads the words after the command's
// name as users of Unix tools expect:
//   --name VALUE and --name=VALUE, -x VALUE and -xVALUE for a one-letter form;
//   options and operands in any order;
//   "-" alone is an operand (standard input or output);
//   "--" ends the options: the words after it are operands, or, for a command
//   that keeps them apart (play, record), the plug-in's or the device's words;
//   -h or --help anywhere before "--" asks for the command's help.
// An unknown option, a missing value or a value given to a switch is a usage
// error.  Long options are matched whole, never by a prefix, so a new option
// never changes what an old command line means.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kw::host {

class OptionParser {
  public:
    // Takes a value; returns the reason it is refused, or "" when it is taken.
    using ValueTaker = std::function<std::string(const std::string &value)>;
    // A switch was given; returns the reason it is refused, or "".
    using SwitchTaker = std::function<std::string()>;

    // --name VALUE (and -letter VALUE when `letter` is not 0).  `missing` is
    // the error's text when no value follows ("needs a value" by default).
    OptionParser &value(const std::string &name, ValueTaker take, char letter = 0,
                        const std::string &missing = "needs a value");
    // --name without a value (and -letter).
    OptionParser &flag(const std::string &name, SwitchTaker take, char letter = 0);
    // The words after "--" go to `rest` instead of the operands, and `given`
    // (if not null) says whether "--" was there.
    OptionParser &keepAfterDashes(std::vector<std::string> &rest, bool *given = nullptr);

    enum class Outcome { Run, Help, Failed };
    // Reads `args`; the words that are no options go to `operands` in their
    // order.  On Failed, `error` says what is wrong ("unknown option --x").
    Outcome parse(const std::vector<std::string> &args, std::vector<std::string> &operands,
                  std::string &error) const;

    // Every option as it is written: "--from", "-o", ... (for completion and checks).
    std::vector<std::string> spellings() const;

  private:
    struct Entry {
        std::string name;
        char letter = 0;
        bool takesValue = false;
        std::string missing;
        ValueTaker takeValue;
        SwitchTaker takeSwitch;
    };
    const Entry *findLong(const std::string &name) const;
    const Entry *findLetter(char letter) const;

    std::vector<Entry> entries_;
    std::vector<std::string> *rest_ = nullptr;
    bool *dashesGiven_ = nullptr;
};

class SongFile;

// The work of info and dump on each FILE ("-": standard input): loads it and
// hands it to `show`.  With more than one file each output starts with a line
// "==> FILE <==" (a blank line between them), as head(1) marks them.  A file
// that cannot be read is reported on stderr and the others are still done.
// Returns 0 when every file was shown, else 1.
int forEachSong(const std::vector<std::string> &files,
                const std::function<void(SongFile &file)> &show);

// The usual start of a command: reads `args` with `parser`.  Returns -1 when
// the command goes on with `operands`; else the exit status to return: 0 after
// `help` was printed on standard output, 2 after a usage error on stderr.
int readCommandLine(const std::string &command, const OptionParser &parser,
                    const std::vector<std::string> &args, std::vector<std::string> &operands,
                    const char *help);

}  // namespace kw::host
