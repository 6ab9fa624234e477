// The arguments of the external player: options, program, the program's own
// arguments, and the command that starts it on a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::play {

struct ExternConfig {
    int32_t hidden = 0;                    // "-h": start invisible
    int32_t foreground = 0;                // "-d": start in the foreground; wins over "-h"
    int32_t delay = 0;                     // "-a" n: milliseconds before the position starts to run
    std::string program;                   // the first entry that is no option
    std::vector<std::string> programArgs;  // every entry after the program, as given
};

// Reads options ("-h", "-d", "-a" n, any case, only before the program), the
// program and its arguments into `config`.  Options update what `config`
// already holds; the program and its arguments are replaced.  Returns false
// on a syntax error: no list, "-a" without a value, no program.
bool parseExternArgs(char *const *args, ExternConfig &config);

// The program's arguments as one text, each preceded by a blank and cut to
// what still fits in 259 characters (shown in the information text).
std::string joinedArgs(const ExternConfig &config);

// What the program is started with: the argument vector (program, its
// arguments as given, the file name last) and the same joined as one
// parameter text (arguments, a blank, the file name; the file name alone
// when there are no arguments).
struct ExternCommand {
    std::vector<std::string> argv;
    std::string parameters;
};
ExternCommand buildExternCommand(const ExternConfig &config, const std::string &fileName);

}  // namespace kw::play
