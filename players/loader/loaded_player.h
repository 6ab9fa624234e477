// One player plug-in loaded with dlopen, its seven exports bound by name: the
// way the host, the tests and the benchmarks all load a player.
#pragma once

#include <string>

#include "kwplay.h"

namespace kw::play {

class LoadedPlayer {
  public:
    LoadedPlayer() = default;
    ~LoadedPlayer();
    LoadedPlayer(const LoadedPlayer &) = delete;
    LoadedPlayer &operator=(const LoadedPlayer &) = delete;

    // Loads the module and binds all seven names; on failure nothing stays
    // loaded and `error` holds the loader's message or the missing name.
    // A module loaded before is unloaded first.
    bool load(const std::string &path, std::string &error);
    // Unloads the module; loading it again starts it with its state zeroed.
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    PlayInitFn init = nullptr;
    PlayCleanupFn cleanup = nullptr;
    PlayStartFn start = nullptr;
    PlayStopFn stop = nullptr;
    PlayIsPlayingFn isPlaying = nullptr;
    PlayEventFn event = nullptr;
    PlayPosFn pos = nullptr;

  private:
    template <typename Fn>
    bool bind(Fn &slot, const char *name, std::string &error);
    void *handle_ = nullptr;
};

}  // namespace kw::play
