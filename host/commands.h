// The kwhost commands.  Each takes the words after its name and returns the
// exit status: 0 done, 1 failed (message on stderr), 2 wrong usage.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace kw::host {

using Args = std::vector<std::string>;

// Exit status of play and record when Ctrl-C (SIGINT, SIGTERM, SIGHUP) ended
// them, and when the reader of their standard output went (a broken pipe,
// as in 'kwhost play ... | head'): 128 + the signal, as a shell shows a
// program that the signal ended.
constexpr int kStatusInterrupted = 130;
constexpr int kStatusOutputGone = 141;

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

struct RecordOptions;
// `record` once its words are checked: monitor and count lines go to `out`.
int recordToFile(const RecordOptions &options, std::FILE *out);

// "kwhost: <what>: <problem>" on stderr; returns 1.
int fail(const std::string &what, const std::string &problem);
// "kwhost <command>: <problem>" and a hint to --help on stderr; returns 2.
int usageError(const std::string &command, const std::string &problem);
bool isHelp(const std::string &word);

}  // namespace kw::host
