// kwhost players
#include <cstdio>

#include "commands.h"
#include "player_catalog.h"

namespace kw::host {

int runPlayers(const Args &args) {
    if (!args.empty() && isHelp(args[0])) {
        std::puts(
            "usage: kwhost players\n"
            "Lists the player plug-ins (kwplay_<name>.so) found beside kwhost (../lib, the\n"
            "build tree) and where they are installed (" KW_PLAYER_INSTALL_DIR
            "),\n"
            "each with its description text.  The description is read from the module\n"
            "file; no plug-in is loaded.");
        return 0;
    }
    if (!args.empty()) return usageError("players", "takes no arguments");
    std::vector<PlayerModule> players = findPlayers();
    if (players.empty()) {
        std::string where;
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
