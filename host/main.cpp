// kwhost: shows, converts, draws and plays MIDI files with the kwmidi library
// and its player plug-ins.
#include <cstdio>
#include <string>

#include "commands.h"

namespace {

const char kUsage[] =
    "usage: kwhost COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  info FILE                 format, tracks, length, tempo and time-signature map, warnings\n"
    "  dump FILE                 every event in time order, one per line\n"
    "  write IN OUT              read IN and write it back to OUT (--format0, --format1,\n"
    "                            --repair for a cut-off file)\n"
    "  roll FILE -o OUT          piano roll of the song as OUT.svg or OUT.png\n"
    "  players                   the player plug-ins found, with their descriptions\n"
    "  play FILE [OPTIONS]       play through a plug-in; without --player: a live MIDI monitor\n"
    "  ports [PLAYER...]         what each plug-in can play to on this machine\n"
    "  record OUT --source ...   record a serial device or a sequencer port into OUT\n"
    "  help [COMMAND]            this text, or what 'kwhost COMMAND --help' prints\n"
    "\n"
    "Musical positions are measure:beat:tick, measure and beat counted from 1.\n"
    "An option's value follows it as a word of its own or after '=' (--from 5:1:0 or\n"
    "--from=5:1:0); '-' as a FILE is standard input.  'kwhost COMMAND --help' tells more; 'kwhost "
    "--version' the version.\n"
    "Exit status: 0 done, 1 failed, 2 wrong usage.\n";

using Command = int (*)(const kw::host::Args &);

Command findCommand(const std::string &name) {
    using namespace kw::host;
    static const struct {
        const char *name;
        Command run;
    } kCommands[] = {{"info", runInfo},   {"dump", runDump},       {"write", runWrite},
                     {"roll", runRoll},   {"players", runPlayers}, {"play", runPlay},
                     {"ports", runPorts}, {"record", runRecord}};
    for (const auto &c : kCommands)
        if (name == c.name) return c.run;
    return nullptr;
}

}  // namespace

int main(int argc, char **argv) {
    using namespace kw::host;
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string command = argv[1];
    Args args(argv + 2, argv + argc);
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
