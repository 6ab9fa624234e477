// A player plug-in of this build, loaded by its name with the plug-in loader
// the host uses; unloaded again when the object goes.
#pragma once

#include <string>

#include "loader/loaded_player.h"

namespace kw::test {

struct PlayerModule : kw::play::LoadedPlayer {
    std::string error;

    static std::string pathOf(const std::string &name) {
        return std::string(KW_BUILD_DIR) + "/lib/kwplay_" + name + ".so";
    }

    explicit PlayerModule(const std::string &name) { load(pathOf(name), error); }

    bool ok() const { return loaded(); }
};

}  // namespace kw::test
