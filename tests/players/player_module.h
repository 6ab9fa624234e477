// Loads a player plug-in module with dlopen and binds its seven names, the
// way a host does.  Unloaded again when the object goes.
#pragma once

#include <dlfcn.h>

#include <string>

#include "kwplay.h"

namespace kw::test {

struct PlayerModule {
    void *handle = nullptr;
    std::string error;
    PlayInitFn init = nullptr;
    PlayCleanupFn cleanup = nullptr;
    PlayStartFn start = nullptr;
    PlayStopFn stop = nullptr;
    PlayIsPlayingFn isPlaying = nullptr;
    PlayEventFn event = nullptr;
    PlayPosFn pos = nullptr;

    static std::string pathOf(const std::string &name) {
        return std::string(KW_BUILD_DIR) + "/lib/kwplay_" + name + ".so";
    }

    explicit PlayerModule(const std::string &name) {
        handle = dlopen(pathOf(name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char *e = dlerror();
            error = e ? e : "dlopen failed";
            return;
        }
        bind(init, "PlayInit");
        bind(cleanup, "PlayCleanup");
        bind(start, "PlayStart");
        bind(stop, "PlayStop");
        bind(isPlaying, "PlayIsPlaying");
        bind(event, "PlayEvent");
        bind(pos, "PlayPos");
    }
    ~PlayerModule() {
        if (handle) dlclose(handle);
    }
    PlayerModule(const PlayerModule &) = delete;
    PlayerModule &operator=(const PlayerModule &) = delete;

    bool ok() const {
        return handle && init && cleanup && start && stop && isPlaying && event && pos;
    }

  private:
    template <typename F>
    void bind(F &fn, const char *symbol) {
        fn = reinterpret_cast<F>(dlsym(handle, symbol));
        if (!fn) error += std::string(" missing ") + symbol;
    }
};

}  // namespace kw::test
