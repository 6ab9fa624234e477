// Where kwhost looks for player plug-ins, and what it finds there.
// In the build tree the plug-ins lie in ../lib beside bin/kwhost; installed,
// in <libdir>/kwmidi.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kw::host {

struct PlayerModule {
    std::string name;  // "serial" for kwplay_serial.so
    std::string path;
    std::string description;  // text of its .kwdesc section, or why there is none
    bool described = false;
};

// The folders searched, in order; only those that exist.
std::vector<std::string> playerFolders();

// Every kwplay_<name>.so in those folders, sorted by name; a name found in an
// earlier folder hides the same name in a later one.
std::vector<PlayerModule> findPlayers();

// A player given by name ("serial") or by path (anything holding a "/").
// Returns the module's path, or nothing with `error` saying why.
std::optional<std::string> resolvePlayer(const std::string &nameOrPath, std::string &error);

}  // namespace kw::host
