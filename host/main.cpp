// kwhost: shows, converts, draws and plays MIDI files with the kwmidi library
// and its player plug-ins.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: kwhost COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  info FILE                 format, tracks, length, tempo and time-signature map, warnings\n"
    "  dump [--csv|--json] FILE  every event in time order, one per line; as a table\n"
    "  undump IN.csv OUT         build a MIDI file from the table 'dump --csv' writes\n"
    "  write IN OUT              read IN and write it back to OUT (--format0, --format1,\n"
    "                            --repair for a cut-off file)\n"
    "  roll FILE -o OUT          piano roll of the song as OUT.svg or OUT.png\n"
    "  players                   the player plug-ins found, with their descriptions\n"
    "  play FILE [OPTIONS]       play through a plug-in; without --player: a live MIDI monitor\n"
    "  ports [PLAYER...]         what each plug-in can play to on this machine\n"
    "  record OUT --source ...   record a serial device or a sequencer port into OUT\n"
    "\n"
    "Musical positions are measure:beat:tick, measure and beat counted from 1.\n"
    "'kwhost COMMAND --help' tells more.  Exit status: 0 done, 1 failed (also when\n"
    "standard output cannot be written, or memory runs out), 2 wrong usage, 130 play\n"
    "stopped by Ctrl-C, 141 play or record stopped because the reader of their output\n"
    "went (a broken pipe).\n";

using namespace kw::host;

int runCommand(const std::string &command, const Args &args) {
    if (isHelp(command)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "info") return runInfo(args);
    if (command == "dump") return runDump(args);
    if (command == "undump") return runUndump(args);
    if (command == "write") return runWrite(args);
    if (command == "roll") return runRoll(args);
    if (command == "players") return runPlayers(args);
    if (command == "play") return runPlay(args);
    if (command == "ports") return runPorts(args);
    if (command == "record") return runRecord(args);
    std::fprintf(stderr, "kwhost: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}

// What is still buffered for standard output goes out and the stream is
// closed.  A write that failed on the way (a full disk, /dev/full, a closed
// descriptor) or fails now turns the status into 1, with the reason.  A
// command that stopped because the reader of its output went has said so in
// its status already.
int finishStandardOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    int error = errno;
    if (std::ferror(stdout)) failed = true;
    errno = 0;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    if (!failed || status == kStatusOutputGone) return status;
    // A command that failed has said why; a write error without a reason
    // would only repeat it.
    if (status == 1 && error == 0) return status;
    std::fprintf(stderr, "kwhost: standard output: %s\n",
                 error ? std::strerror(error) : "write error");
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int status;
    try {
        status = runCommand(argv[1], Args(argv + 2, argv + argc));
    } catch (const std::bad_alloc &) {
        std::fflush(stdout);
        std::fputs("kwhost: out of memory\n", stderr);
        status = 1;
    }
    return finishStandardOutput(status);
}
