// What every command shares: its error lines and the help switch.
#pragma once

#include <string>

namespace kw::host {

// "kwhost: <what>: <problem>" on stderr; returns 1.
int fail(const std::string &what, const std::string &problem);
// "kwhost <command>: <problem>" and a hint to --help on stderr; returns 2.
int usageError(const std::string &command, const std::string &problem);
bool isHelp(const std::string &word);

}  // namespace kw::host
