/*
 * Picks a player by trying candidates in a fixed order and returning at the first that fits. The
 * sequencer ports come first; after them the synth player must have its module, a readable
 * SoundFont and an audio device that opens. The reason text grows along the way, so a later result
 * also tells why no port was taken.
 */
#include "default_player.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kwos/audio_output.h"
#include "kwos/rtmidi.h"
#include "output_list.h"
#include "player_catalog.h"

namespace kw::host {

DefaultPlayer chooseDefaultPlayer(const std::string &soundFont) {
    std::string error;
    // A listing that failed has no ports, so the loop is skipped and synth is tried.
    const SequencerListing listing = listSequencerPorts();
    for (const SequencerPort &p : listing.ports) {
        if (!p.automatic) continue;
        if (p.kind != KWOS_RTMIDI_KIND_HARDWARE && p.kind != KWOS_RTMIDI_KIND_SYNTHESIZER) continue;
        // Further ports would need the same rtmidi module, so the search ends here.
        if (!resolvePlayer("rtmidi", error)) break;
        return {"rtmidi", std::string("the sequencer port '") + p.name + "' (" +
                              (p.kind == KWOS_RTMIDI_KIND_HARDWARE ? "hardware" : "synthesizer") +
                              ") that rtmidi selects by itself"};
    }
    const std::string noPort = "no hardware or synthesizer sequencer port";
    if (!resolvePlayer("synth", error)) return {"", noPort + ", and " + error};
    if (::access(soundFont.c_str(), R_OK) != 0)
        return {"", noPort + ", and the SoundFont " + soundFont +
                        " cannot be read: " + std::strerror(errno)};
    if (int32_t rc = kwos_audio_probe("default"))
        return {"", noPort + ", and the default audio device does not open: " + std::strerror(rc)};
    return {"synth", noPort + "; the default audio device opens, with the SoundFont " + soundFont};
}

}  // namespace kw::host
