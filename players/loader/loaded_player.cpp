/*
 * Opens a plug-in module and looks up its exports name by name, so that once load returns the
 * seven pointers are either all set or, through unload, all null.
 */
#include "loaded_player.h"

#include <dlfcn.h>

namespace kw::play {

LoadedPlayer::~LoadedPlayer() { unload(); }

// The pointers are cleared with the handle, since they would otherwise lead into unmapped code. A
// second call finds a null handle and closes nothing.
void LoadedPlayer::unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    init = nullptr;
    cleanup = nullptr;
    start = nullptr;
    stop = nullptr;
    isPlaying = nullptr;
    event = nullptr;
    pos = nullptr;
}

template <typename Fn>
bool LoadedPlayer::bind(Fn &slot, const char *name, std::string &error) {
    void *symbol = dlsym(handle_, name);
    if (!symbol) {
        error = std::string("not a player plug-in: it has no ") + name;
        return false;
    }
    // The type comes from the slot alone, so a wrong signature in the module goes unnoticed here.
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

bool LoadedPlayer::load(const std::string &path, std::string &error) {
    unload();
    // A bare file name would make dlopen search the library path instead of
    // the folder meant.
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *why = dlerror();
        error = why ? why : "cannot load";
        // The loader names the file first; the caller names it already.
        for (const std::string &name : {file, path})
            if (error.compare(0, name.size() + 2, name + ": ") == 0) {
                // With path a.so, "./a.so: no such file" becomes "no such file"; the 2 covers the
                // colon and the blank.
                error.erase(0, name.size() + 2);
                break;
            }
        return false;
    }
    if (bind(init, "PlayInit", error) && bind(cleanup, "PlayCleanup", error) &&
        bind(start, "PlayStart", error) && bind(stop, "PlayStop", error) &&
        bind(isPlaying, "PlayIsPlaying", error) && bind(event, "PlayEvent", error) &&
        bind(pos, "PlayPos", error))
        return true;
    unload();
    return false;
}

}  // namespace kw::play
