// Names put into the player's MCI command strings as single words.
#pragma once

#include <string>

namespace kw::play {

// A device name is one word of the open command: a blank, tab or quote in it
// could add words of its own.
bool isOneMciWord(const char *name);

// The file name as one word of the load command: quoted when it is empty or
// holds a blank, a tab or a quote, with each quote doubled.
std::string mciFileWord(const char *name);

}  // namespace kw::play
