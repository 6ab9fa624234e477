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
    "  render IN -o OUT.wav      the song through the synth player into a WAV or FLAC file\n"
    "\n"
    "Musical positions are measure:beat:tick, measure and beat counted from 1.\n"
    "'kwhost COMMAND --help' tells more.  Exit status: 0 done, 1 failed, 2 wrong usage.\n";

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
    if (command == "info") return runInfo(args);
    if (command == "dump") return runDump(args);
    if (command == "write") return runWrite(args);
    if (command == "roll") return runRoll(args);
    if (command == "players") return runPlayers(args);
    if (command == "play") return runPlay(args);
    if (command == "ports") return runPorts(args);
    if (command == "record") return runRecord(args);
    if (command == "render") return runRender(args);
    std::fprintf(stderr, "kwhost: unknown command '%s'\n\n%s", command.c_str(), kUsage);
    return 2;
}
