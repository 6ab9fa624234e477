/*
 * Brings a player plug-in up in steps and takes it down once: open finds, loads and initialises
 * the module, start hands it a song, and close, which the destructor also runs, stops and cleans
 * up. open_ is set only after a successful init, so close leaves a player that never came up
 * alone. The name, path and words are kept from open so that start can explain its own errors with
 * them.
 */
#include "take_player.h"

#include "players/player_catalog.h"
#include "players/player_errors.h"

namespace kw::host {

TakePlayer::~TakePlayer() { close(); }

bool TakePlayer::open(const std::string &name, const std::vector<std::string> &args,
                      std::string &error) {
    name_ = name;
    args_ = args;
    auto path = resolvePlayer(name, error);
    if (!path) return false;
    path_ = *path;
    if (!player_.load(path_, error)) {
        error = path_ + ": " + error;
        return false;
    }
    // The pointers lead into args_, a member, so the words outlive this call although argv does
    // not.
    std::vector<char *> argv;
    for (std::string &a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    char info[4096] = "";
    const int32_t rc = player_.init(argv.data(), nullptr, info, static_cast<int32_t>(sizeof info));
    // Ends the text inside the buffer before it is read as a string, whatever the plug-in wrote.
    info[sizeof info - 1] = '\0';
    if (rc != 0) {
        player_.cleanup();  // closes what the failed call had opened
        error = "player " + name + ": " + info + " (error " + std::to_string(rc) + ")";
        const std::string why =
            explainPlayerError(PlayerCall::Init, rc, playerErrorContext(path_, args_, info));
        if (!why.empty()) error += "\nkwhost: " + why;
        return false;
    }
    open_ = true;
    info_ = info;
    if (!info_.empty() && info_[0] == '\n') info_.erase(0, 1);
    while (!info_.empty() && info_.back() == '\n') info_.pop_back();
    return true;
}

bool TakePlayer::start(MIDISong &song, uint32_t startMs, std::string &error) {
    const int32_t rc = player_.start(&song, startMs);
    if (rc == 0) return true;
    error = "player " + name_ + ": cannot start playback (error " + std::to_string(rc) + ")";
    const std::string why =
        explainPlayerError(PlayerCall::Start, rc, playerErrorContext(path_, args_, ""));
    if (!why.empty()) error += "\nkwhost: " + why;
    return false;
}

void TakePlayer::close() {
    if (!open_) return;
    open_ = false;
    if (player_.isPlaying()) player_.stop();
    player_.cleanup();
}

}  // namespace kw::host
