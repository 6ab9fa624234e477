// kwhost play FILE [--from MS|M:B:T] [--mute TRACKS] [--reset HEX] [--player NAME|PATH] [-- ARGS]
#include <cstdio>
#include <cstring>
#include <memory>

#include "commands.h"
#include "default_player.h"
#include "play_loop.h"
#include "play_options.h"
#include "player_catalog.h"
#include "player_module.h"
#include "pty_monitor.h"
#include "song_info.h"

namespace kw::host {

namespace {

const char kDefaultSoundFont[] = "/usr/share/sounds/sf2/default-GM.sf2";

const char kHelp[] =
    "usage: kwhost play FILE [--from MS|M:B:T] [--mute TRACKS] [--reset SYSEX-HEX]\n"
    "                        [--player NAME|PATH] [-- PLUGIN-ARGS...]\n"
    "Plays the song through a player plug-in from any position.\n"
    "  --from MS|M:B:T     start at MS milliseconds or at measure:beat:tick (from 1:1:0)\n"
    "  --mute TRACKS       tracks not to play, such as 1,3-4 (numbers as 'kwhost info' shows)\n"
    "  --reset SYSEX-HEX   System Exclusive message the player sends before it starts,\n"
    "                      such as F07E7F0901F7; else it resets the controllers\n"
    "  --player NAME|PATH  a plug-in from 'kwhost players', or a module's path;\n"
    "                      the words after -- are its arguments (see the README)\n"
    "Without --player kwhost plays to a hardware or synthesizer sequencer port that the\n"
    "rtmidi plug-in selects by itself; else through the synth plug-in to the default\n"
    "audio device; else it is a live MIDI monitor: it opens a pseudo-terminal, plays\n"
    "through the serial plug-in into it and prints every MIDI message as it arrives.\n"
    "The first line says which and why.\n"
    "Ctrl-C stops playback cleanly.";

}  // namespace

int runPlay(const Args &args) {
    for (const std::string &a : args) {
        if (a == "--") break;
        if (isHelp(a)) {
            std::puts(kHelp);
            return 0;
        }
    }
    std::string error;
    auto parsed = parsePlayOptions(args, error);
    if (!parsed) return usageError("play", error);
    PlayOptions &o = *parsed;

    SongFile file;
    if (!file.load(o.file, error)) return fail(o.file, error);
    MIDISong &song = file.song();
    if (song.numEvents == 0) return fail(o.file, "the song has no events to play");
    if (!file.timed())
        return fail(o.file, "the file has no usable division, so its times are unknown");

    ResolvedPosition start = resolveStartPosition(song, o.from);
    if (start.ms > file.endMs())
        return fail(o.file, "start position " + std::to_string(start.ms) +
                                " ms lies after the end of the song (" +
                                std::to_string(file.endMs()) + " ms)");
    for (int t : o.mute) {
        if (t >= song.numTracks)
            return fail(o.file, "--mute: there is no track " + std::to_string(t) +
                                    " (the song has " + std::to_string(song.numTracks) + ")");
        song.tracks[t].mute = 1;
    }

    // The player: the one named; else a sequencer port, the synth player or
    // the serial plug-in into a pseudo-terminal, whichever is there first.
    std::unique_ptr<PtyMonitor> monitor;
    std::string playerName = o.player;
    bool useMonitor = false;
    if (o.player.empty()) {
        const DefaultPlayer chosen = chooseDefaultPlayer(kDefaultSoundFont);
        useMonitor = chosen.player.empty();
        playerName = useMonitor ? "serial" : chosen.player;
        std::printf("output      %s: %s\n",
                    useMonitor ? "the live monitor" : ("the " + chosen.player + " player").c_str(),
                    chosen.reason.c_str());
        std::fflush(stdout);
    }
    auto path = resolvePlayer(playerName, error);
    if (!path) {
        if (useMonitor) error = "the live monitor needs the serial player plug-in: " + error;
        return fail("play", error);
    }
    if (useMonitor) {
        monitor = std::make_unique<PtyMonitor>();
        if (!monitor->open(error)) return fail("monitor", error);
        o.pluginArgs = {monitor->slavePath() + ":31250"};
    }
    LoadedPlayer player;
    if (!player.load(*path, error)) return fail(*path, error);

    MIDIRescan(&song, start.tick);

    std::vector<char *> argv;
    for (std::string &a : o.pluginArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    char info[4096] = "";
    int32_t rc = player.init(argv.data(), o.reset.empty() ? nullptr : o.reset.data(), info,
                             static_cast<int32_t>(sizeof info));
    if (rc != 0) {
        info[sizeof info - 1] = '\0';
        player.cleanup();  // closes what the failed call had opened
        fail("player " + playerName, std::string(info) + " (error " + std::to_string(rc) + ")");
        // The players that play to the machine's outputs: say where to find them.
        const std::string module = path->substr(path->rfind('/') + 1);
        if (!monitor && module != "kwplay_extern.so")
            std::fputs(
                "kwhost: 'kwhost ports' lists what each player can play to on this machine\n",
                stderr);
        return 1;
    }

    // From here on Ctrl-C ends playback in order instead of ending kwhost.
    InterruptScope interrupts;

    printSongInfo(stdout, file);
    std::printf("player      %s (%s)\n", playerName.c_str(), path->c_str());
    info[sizeof info - 1] = '\0';
    std::string text = info;
    if (!text.empty() && text[0] == '\n') text.erase(0, 1);
    std::fputs(text.c_str(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    if (monitor)
        std::printf("monitor     every MIDI message the serial player sends into %s\n",
                    monitor->slavePath().c_str());
    std::printf("playing     from %s (%s, tick %u); Ctrl-C stops\n", formatClock(start.ms).c_str(),
                formatMusical(MIDIMtoU(&song, start.tick)).c_str(), start.tick);
    std::fflush(stdout);

    const size_t shownLength = std::strlen(info);
    PlayResult result = runPlayLoop(file, player, monitor.get(), start.ms);
    // A player may add its word on the song to the text (the synth player:
    // the underruns).
    info[sizeof info - 1] = '\0';
    if (std::strlen(info) > shownLength) std::fputs(info + shownLength, stdout);
    switch (result.outcome) {
        case PlayOutcome::StartFailed:
            return fail("player " + playerName,
                        "cannot start playback (error " + std::to_string(result.code) + ")");
        case PlayOutcome::Interrupted:
            std::printf("stopped\n");
            return 130;
        case PlayOutcome::Finished:
            break;
    }
    if (result.code != 0)
        return fail("player " + playerName,
                    "cleanup failed (error " + std::to_string(result.code) + ")");
    return 0;
}

}  // namespace kw::host
