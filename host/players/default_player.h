// The player `kwhost play` takes when none is named: a hardware or
// synthesizer sequencer port that the rtmidi player selects by itself; else
// the synth player on the default audio device; else the live monitor.
#pragma once

#include <string>

namespace kw::host {

// The SoundFont the synth player loads when it is given none.
inline constexpr char kDefaultSoundFont[] = "/usr/share/sounds/sf2/default-GM.sf2";

struct DefaultPlayer {
    std::string player;  // "rtmidi", "synth", or empty for the live monitor
    std::string reason;  // one line: what was found, or what was missing
};

// `soundFont`: the file the synth player would load.
DefaultPlayer chooseDefaultPlayer(const std::string &soundFont);

}  // namespace kw::host
