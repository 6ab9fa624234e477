// What a player plug-in's result code means on this system, and what to do.
// The plug-ins' own messages stay as they are ("Unable to open device.",
// "No MIDI.SYS driver."); kwhost shows this as a second line after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::host {

enum class PlayerCall { Init, Start, Cleanup };

// Facts the explanation rests on: the call, the plug-in and what this
// machine looks like.  playerErrorContext() fills in the machine's part.
struct PlayerErrorContext {
    std::string player;             // "serial", "mpu401", "rtmidi", "extern", "mmos2"
    std::vector<std::string> args;  // the plug-in's arguments (the words after --)
    std::string info;               // the plug-in's message
    bool sequencer = false;         // /dev/snd/seq exists
    std::string sequencerGroup;     // the group owning /dev/snd/seq ("" if unknown)
    bool portAccess = false;        // this process may use the I/O ports
    bool root = false;              // kwhost runs as root
    std::string tempFolder;         // where extern and mmos2 write their temporary file
};

// The context for `player` ("kwplay_serial.so" or a path to it is taken as
// "serial") with this machine's facts.
PlayerErrorContext playerErrorContext(const std::string &module,
                                      const std::vector<std::string> &args,
                                      const std::string &info);

// The explanation (one line, without "kwhost: "), or "" for a plug-in kwhost
// does not know.
std::string explainPlayerError(PlayerCall call, int32_t code, const PlayerErrorContext &context);

}  // namespace kw::host
