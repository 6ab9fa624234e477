// The player plug-in that plays the clicks, or the song with its clicks,
// while kwhost record records: loaded, initialised with its words, and
// cleaned up when it goes.
#pragma once

#include <string>
#include <vector>

#include "loader/loaded_player.h"

namespace kw::host {

class TakePlayer {
  public:
    TakePlayer() = default;
    ~TakePlayer();
    TakePlayer(const TakePlayer &) = delete;
    TakePlayer &operator=(const TakePlayer &) = delete;

    // Loads `name` (a player's name or a module's path) and calls its
    // PlayInit with `args`.  False with the plug-in's message, and a second
    // line on what it means here when there is one, in `error`.
    bool open(const std::string &name, const std::vector<std::string> &args, std::string &error);
    // PlayStart; false with the reason in `error`.
    bool start(MIDISong &song, uint32_t startMs, std::string &error);
    // Stops playback (the end reset is sent) and cleans up; again does nothing.
    void close();

    play::LoadedPlayer &player() { return player_; }
    const std::string &path() const { return path_; }
    // The plug-in's information text, without a leading blank line.
    const std::string &info() const { return info_; }

  private:
    play::LoadedPlayer player_;
    std::string name_, path_, info_;
    std::vector<std::string> args_;
    bool open_ = false;
};

}  // namespace kw::host
