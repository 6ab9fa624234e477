// kwhost ports [PLAYER...]
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <vector>

#include "command_common.h"
#include "commands.h"
#include "kwos/audio_output.h"
#include "kwos/ioport.h"
#include "kwos/mci.h"
#include "loader/loaded_player.h"
#include "options.h"
#include "players/default_player.h"
#include "players/output_list.h"
#include "players/player_catalog.h"

namespace kw::host {

namespace {

// Prints up to five sections, each on one kind of output. The words on the command line select
// sections but do not order them: they come out in the fixed order of the code. The sequencer
// ports are listed once, and that one listing serves both the rtmidi and the mmos2 section. A
// section that finds nothing or cannot look says so in its own text, and the command still returns
// 0.
const char kHelp[] =
    "usage: kwhost ports [rtmidi] [serial] [mpu401] [mmos2] [synth]\n"
    "Lists what each player plug-in can play to on this machine (all five when none\n"
    "is named):\n"
    "  rtmidi   the ALSA sequencer ports that take MIDI: client:port, kind (hardware,\n"
    "           synthesizer, software), whether rtmidi takes it when given no port\n"
    "           name, and the name exactly as rtmidi takes it\n"
    "  serial   /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* and whether this user may open them\n"
    "  mpu401   whether port access is granted, and which of 0x300 and 0x330 answer\n"
    "           (probing resets the interfaces there; without access nothing is probed)\n"
    "  mmos2    the MCI devices, and the sequencer port the sequencer device plays to\n"
    "  synth    the audio devices (the synth player's device=NAME), whether the default\n"
    "           one opens, and the SoundFont it loads by default";

// The words the command accepts. A new one needs an entry here and its own want() block in
// runPorts, or it is accepted and prints nothing.
const char *const kSections[] = {"rtmidi", "serial", "mpu401", "mmos2", "synth"};

// The synth player's outputs: the SoundFont and the audio devices.
void listSynth() {
    char real[PATH_MAX];
    std::printf("synth    SoundFont %s", kDefaultSoundFont);
    struct stat st {};
    // The first call to fail ends the chain, so errno in the else branch belongs to that call.
    // Nothing may come between the chain and strerror() that could change errno.
    if (::realpath(kDefaultSoundFont, real) && ::stat(real, &st) == 0 &&
        ::access(real, R_OK) == 0) {
        // The arrow appears only when the resolved path differs, as it does when the default is a
        // symbolic link.
        if (std::strcmp(real, kDefaultSoundFont) != 0) std::printf(" -> %s", real);
        // Decimal megabytes: 5,000,000 bytes print as 5.0 MB.
        std::printf(" (%.1f MB)\n", static_cast<double>(st.st_size) / 1e6);
    } else {
        std::printf(": %s\n", std::strerror(errno));
    }
    // Called twice: first without a buffer to learn the count, then to fill the vector.
    const uint32_t count = kwos_audio_list(nullptr, 0);
    std::vector<kwos_audio_device> devices(count);
    // The device count can change between the two calls. If the first returns 3 and the second 5,
    // only the 3 entries there is room for are printed; if the second returns 2, only 2 are.
    const uint32_t listed = std::min(count, kwos_audio_list(devices.data(), count));
    std::printf("         audio devices: %u\n", listed);
    for (uint32_t i = 0; i < listed; ++i)
        std::printf("           %-28s %s\n", devices[i].name, devices[i].description);
    // The result is handled as an errno value: zero for success, anything else worded by
    // strerror().
    const int32_t rc = kwos_audio_probe("default");
    if (rc == 0)
        std::printf("         the default audio device opens\n");
    else
        std::printf("         the default audio device does not open: %s\n", std::strerror(rc));
}

// Whether the mpu401 plug-in finds an interface at `base`: it probes it when
// it is given the base as its argument.
bool mpu401Answers(const std::string &module, const char *base) {
    play::LoadedPlayer player;
    std::string error;
    // A module that does not load counts as no answer; the text in error is dropped.
    if (!player.load(module, error)) return false;
    // The argument array holds pointers to writable characters, so the constant base is copied
    // into a string that outlives the init() call. The null pointer after it ends the list.
    std::string arg = base;
    char *argv[2] = {arg.data(), nullptr};
    char info[512] = "";
    const bool found = player.init(argv, nullptr, info, sizeof info) == 0;
    // Runs whether or not init() succeeded, so the probe of one base is closed before the next
    // begins with a player of its own.
    player.cleanup();
    return found;
}

}  // namespace

// The words are all checked before any section runs, so one unknown word stops the command before
// it prints a section or probes a port.
int runPorts(const Args &args) {
    Args names;
    if (int status = readCommandLine("ports", OptionParser(), args, names, kHelp); status >= 0)
        return status;
    // A set, so naming a section twice still prints it once.
    std::set<std::string> wanted;
    for (const std::string &a : names) {
        bool known = false;
        for (const char *s : kSections) known = known || a == s;
        if (!known) return usageError("ports", "no player plug-in '" + a + "' plays to ports");
        wanted.insert(a);
    }
    // No words at all means every section is wanted.
    auto want = [&](const char *s) { return wanted.empty() || wanted.count(s) != 0; };

    SequencerListing sequencer;
    if (want("rtmidi") || want("mmos2")) sequencer = listSequencerPorts();
    if (want("rtmidi")) std::fputs(formatSequencerPorts(sequencer).c_str(), stdout);
    if (want("serial")) std::fputs(formatSerialDevices(listSerialDevices()).c_str(), stdout);
    if (want("mpu401")) {
        // Zero means access was granted. The second range is requested only after the first
        // succeeds, so access keeps the first refusal, or zero when both ranges are open.
        int32_t access = kwos_ioport_request(0x300, 2);
        if (!access) access = kwos_ioport_request(0x330, 2);
        bool answers[2] = {false, false};
        std::string error;
        // The plug-in is looked up only once access is granted. Without access module stays empty,
        // nothing is probed, and formatMpu401() gets the refusal with both answers false.
        auto module = access ? std::nullopt : resolvePlayer("mpu401", error);
        // Access is there but the plug-in is not: its lookup error takes the place of the section,
        // and the sections after it still run.
        if (!access && !module) {
            std::printf("mpu401   %s\n", error.c_str());
        } else {
            if (module) {
                answers[0] = mpu401Answers(*module, "300");
                answers[1] = mpu401Answers(*module, "330");
            }
            std::fputs(formatMpu401(access, answers).c_str(), stdout);
        }
    }
    if (want("mmos2")) {
        std::vector<std::string> types;
        char name[64];
        // Counts the index up until a call returns something other than KWOS_MCI_OK, which ends
        // the list. The buffer is reused, and push_back copies each name out of it.
        for (uint32_t i = 0; kwos_mci_device_type(i, name, sizeof name) == KWOS_MCI_OK; ++i)
            types.push_back(name);
        std::fputs(formatMci(types, sequencer).c_str(), stdout);
    }
    if (want("synth")) listSynth();
    return 0;
}

}  // namespace kw::host
