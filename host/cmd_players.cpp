// kwhost players
#include <cstdio>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "players/player_catalog.h"

namespace kw::host {

namespace {

// Prints the player catalogue that findPlayers() returns, two lines per module: name and
// description, then the path indented below. An empty catalogue counts as a failure, and its
// message lists the folders from playerFolders().
const char kHelp[] =
    "usage: kwhost players\n"
    "Lists the player plug-ins (kwplay_<name>.so) found beside kwhost (../lib, the\n"
    "build tree) and where they are installed (" KW_PLAYER_INSTALL_DIR
    "),\n"
    "each with its description text.  The description is read from the module\n"
    "file; no plug-in is loaded.";

}  // namespace

int runPlayers(const Args &args) {
    Args words;
    // A status of zero or more means the command is already over, after its help or a usage error;
    // a negative one means carry on.
    if (int status = readCommandLine("players", OptionParser(), args, words, kHelp); status >= 0)
        return status;
    if (!words.empty()) return usageError("players", "takes no arguments");
    std::vector<PlayerModule> players = findPlayers();
    if (players.empty()) {
        std::string where;
        // Each folder brings its own leading space, so the message reads "searched: A B"; with no
        // folders " nothing" takes their place.
        for (const std::string &f : playerFolders()) where += " " + f;
        return fail("players", "no player plug-ins found (searched:" +
                                   (where.empty() ? std::string(" nothing") : where) + ")");
    }
    for (const PlayerModule &p : players)
        std::printf("%-8s %s\n         %s\n", p.name.c_str(), p.description.c_str(),
                    p.path.c_str());
    return 0;
}

}  // namespace kw::host
