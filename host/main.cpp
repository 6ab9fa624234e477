// kwhost: shows, converts, draws and plays MIDI files with the kwmidi library
// and its player plug-ins.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "command_common.h"
#include "commands.h"
#include "terminal/interrupt_scope.h"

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
    "  render IN -o OUT.wav      the song through the synth player into a WAV or FLAC file\n"
    "  help [COMMAND]            this text, or what 'kwhost COMMAND --help' prints\n"
    "\n"
    "Musical positions are measure:beat:tick, measure and beat counted from 1.\n"
    "An option's value follows it as a word of its own or after '=' (--from 5:1:0 or\n"
    "--from=5:1:0); '-' as a FILE is standard input.  'kwhost COMMAND --help' tells more; 'kwhost "
    "--version' the version.\n"
    "Exit status: 0 done, 1 failed (also when standard output cannot be written, or\n"
    "memory runs out), 2 wrong usage, 130 play stopped by Ctrl-C, 141 play or record\n"
    "stopped because the reader of their output went (a broken pipe).\n";

using Command = int (*)(const kw::host::Args &);

Command findCommand(const std::string &name) {
    using namespace kw::host;
    static const struct {
        const char *name;
        Command run;
    } kCommands[] = {{"info", runInfo},    {"dump", runDump},   {"undump", runUndump},
                     {"write", runWrite},  {"roll", runRoll},   {"players", runPlayers},
                     {"play", runPlay},    {"ports", runPorts}, {"record", runRecord},
                     {"render", runRender}};
    for (const auto &c : kCommands)
        if (name == c.name) return c.run;
    return nullptr;
}

using namespace kw::host;

int runCommand(const std::string &command, const Args &args) {
    if (isHelp(command)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::puts("kwhost " KW_VERSION);
        return 0;
    }
    if (command == "help") {
        // kwhost help [COMMAND]: the same text as kwhost COMMAND --help.
        if (args.empty() || isHelp(args[0])) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (args.size() > 1) return usageError("help", "expects at most one COMMAND");
        if (Command run = findCommand(args[0])) return run({"--help"});
        std::fprintf(stderr, "kwhost: unknown command '%s'\n\n%s", args[0].c_str(), kUsage);
        return 2;
    }
    if (Command run = findCommand(command)) return run(args);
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
