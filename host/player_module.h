// One player plug-in loaded with dlopen, its seven exports bound by name.
#pragma once

#include <string>

#include "kwplay.h"

namespace kw::host {

class LoadedPlayer {
  public:
    LoadedPlayer() = default;
    ~LoadedPlayer();
    LoadedPlayer(const LoadedPlayer &) = delete;
    LoadedPlayer &operator=(const LoadedPlayer &) = delete;

    // Loads the module and binds all seven names; on failure `error` holds
    // the loader's message or the missing name.
    bool load(const std::string &path, std::string &error);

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

}  // namespace kw::host
