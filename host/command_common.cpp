// What every command shares: its error lines and the help switch.
#include "command_common.h"

#include <cstdio>

#include "terminal/progress.h"

namespace kw::host {

bool isHelp(const std::string &word) { return word == "--help" || word == "-h"; }

int fail(const std::string &what, const std::string &problem) {
    Progress::end();
    std::fprintf(stderr, "kwhost: %s: %s\n", what.c_str(), problem.c_str());
    return 1;
}

int usageError(const std::string &command, const std::string &problem) {
    Progress::end();
    std::fprintf(stderr, "kwhost %s: %s\n(try 'kwhost %s --help')\n", command.c_str(),
                 problem.c_str(), command.c_str());
    return 2;
}

}  // namespace kw::host
