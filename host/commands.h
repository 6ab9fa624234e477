// The kwhost commands.  Each takes the words after its name and returns the
// exit status: 0 done, 1 failed (message on stderr), 2 wrong usage.
#pragma once

#include <string>
#include <vector>

namespace kw::host {

using Args = std::vector<std::string>;

int runInfo(const Args &args);
int runDump(const Args &args);
int runUndump(const Args &args);
int runWrite(const Args &args);
int runRoll(const Args &args);
int runPlayers(const Args &args);
int runPlay(const Args &args);
int runPorts(const Args &args);
int runRecord(const Args &args);
int runRender(const Args &args);

}  // namespace kw::host
