// kwhost play FILE [--from MS|M:B:T] [--mute TRACKS] [--reset HEX] [--player NAME|PATH] [-- ARGS]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include "command_common.h"
#include "commands.h"
#include "loader/loaded_player.h"
#include "play/play_loop.h"
#include "play/play_options.h"
#include "play/transport/transport.h"
#include "players/default_player.h"
#include "players/player_catalog.h"
#include "players/player_errors.h"
#include "song/song_info.h"
#include "terminal/progress.h"
#include "terminal/pty_monitor.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

const char kHelp[] =
    "usage: kwhost play FILE [--from POS] [--to POS] [--mute TRACKS] [--solo TRACKS]\n"
    "                        [--loop A-B|markers] [--loop-count N] [--tempo PERCENT]\n"
    "                        [--transpose N] [--reset SYSEX-HEX] [--player NAME|PATH]\n"
    "                        [-- PLUGIN-ARGS...]\n"
    "Plays the song through a player plug-in from any position.\n"
    "  --from MS|S.Ss|M:B:T  start at MS milliseconds, at S.S seconds (1.5s) or at\n"
    "                      measure:beat:tick (from 1:1:0; beat and tick within the\n"
    "                      song's time signature there)\n"
    "  --mute TRACKS       tracks not to play, such as 1,3-4 (numbers as 'kwhost info' shows)\n"
    "  --reset SYSEX-HEX   System Exclusive message the player sends before it starts,\n"
    "                      such as F07E7F0901F7; else it resets the controllers\n"
    "  --player NAME|PATH  a plug-in from 'kwhost players', or a module's path;\n"
    "                      the words after -- are its arguments (see man kwhost,\n"
    "                      PLAYERS)\n"
    "  --to POS            stop there (POS as --from takes it)\n"
    "  --loop A-B          play from A up to B again and again (positions as --from)\n"
    "  --loop markers      loop between the markers named loopStart and loopEnd\n"
    "  --loop-count N      play the loop N times, then the rest of the song\n"
    "  --tempo PERCENT     play at 25-400 % of the song's tempo\n"
    "  --transpose N       move every note but the drums (channel 10) N semitones, -24..24\n"
    "  --solo TRACKS       play only these tracks\n"
    "Without --player kwhost plays to a hardware or synthesizer sequencer port that the\n"
    "rtmidi plug-in selects by itself; else through the synth plug-in to the default\n"
    "audio device; else it is a live MIDI monitor: it opens a pseudo-terminal, plays\n"
    "through the serial plug-in into it and prints every MIDI message as it arrives.\n"
    "The first line says which and why.\n"
    "Ctrl-C stops playback cleanly (exit status 130), and so does a broken pipe on\n"
    "standard output, as in 'kwhost play ... | head' (exit status 141): the player\n"
    "sends its end reset, so no note is left sounding.  Keys, when standard input is\n"
    "a terminal:\n"
    "  space pause/resume   <- -> one measure   PgUp PgDn eight measures   Home start\n"
    "  , . previous/next marker   1-9 0 mute/unmute track 1-10   s then a digit: solo\n"
    "  + - tempo 5 %   [ ] transpose a semitone   a b loop start/end here   l loop off\n"
    "  q Esc stop (exit status 130)";

}  // namespace

// Everything that can be checked without a player comes first: options, song, positions and
// transport settings. Only then is a player chosen, loaded and started, so a mistyped position
// opens no output. Once init has succeeded, runPlayLoop does the playing and its outcome is turned
// into the exit status.
int runPlay(const Args &args) {
    std::string error;
    bool help = false;
    // The help flag is looked at before the result, so asking for help ends with status 0 whatever
    // else the options gave.
    auto parsed = parsePlayOptions(args, error, &help);
    if (help) {
        std::puts(kHelp);
        return 0;
    }
    if (!parsed) return usageError("play", error);
    // A reference into parsed, not a copy: the monitor branch below replaces the plug-in arguments
    // through it, and argv later points into its strings.
    PlayOptions &o = *parsed;

    SongFile file;
    Progress::begin(o.file);
    if (!file.load(o.file, error)) return fail(o.file, error);
    Progress::end();
    MIDISong &song = file.song();
    if (song.numEvents == 0) return fail(o.file, "the song has no events to play");
    // Positions, loop and length are all worked out through the song's times, so playback needs a
    // division even though dump can do without one.
    if (!file.timed())
        return fail(o.file, "the file has no usable division, so its times are unknown");

    // Either form of --from ends up as both a tick and milliseconds. The tick is what playback
    // starts from; the milliseconds serve the range check and the messages.
    auto resolved = resolveStartPosition(song, o.from, error);
    if (!resolved) return usageError("play", "--from " + error);
    ResolvedPosition start = *resolved;
    // The end itself is still accepted: in a song of 60000 ms, 60000 passes and 60001 is refused.
    if (start.ms > file.endMs())
        return fail(o.file, "start position " + std::to_string(start.ms) +
                                " ms lies after the end of the song (" +
                                std::to_string(file.endMs()) + " ms)");
    TransportSettings settings;
    // A wrong option value is answered as a usage error, while a problem that lies in the song is
    // reported against the file.
    switch (resolveTransportSettings(song, o, o.mute, start.tick, file.endMs(), settings, error)) {
        case ResolveOutcome::Ok:
            break;
        case ResolveOutcome::Usage:
            return usageError("play", error);
        case ResolveOutcome::Fail:
            return fail(o.file, error);
    }

    // The player: the one named; else a sequencer port, the synth player or
    // the serial plug-in into a pseudo-terminal, whichever is there first.
    std::unique_ptr<PtyMonitor> monitor;
    std::string playerName = o.player;
    bool useMonitor = false;
    if (o.player.empty()) {
        const DefaultPlayer chosen = chooseDefaultPlayer(kDefaultSoundFont);
        // An empty name from chooseDefaultPlayer means that neither a port nor the synth player
        // can be used, so the serial plug-in feeds the monitor instead.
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
    // The pseudo-terminal must be open before the player starts, because its path is the port the
    // serial plug-in is told to use. The argument has the form name:rate, 31250 being the speed of
    // a MIDI line. It replaces any words given after "--".
    if (useMonitor) {
        monitor = std::make_unique<PtyMonitor>();
        if (!monitor->open(error)) return fail("monitor", error);
        o.pluginArgs = {monitor->slavePath() + ":31250"};
    }
    // Declared after file and monitor, so it is destroyed before them on every return: the plug-in
    // goes first, then the terminal it writes to and the song.
    play::LoadedPlayer player;
    if (!player.load(*path, error)) return fail(*path, error);

    Transport transport(song, settings);
    transport.holdAt(start.tick);
    // Worked out anew because the milliseconds above belong to the file's own tempo. At 200 % a
    // tick that lay at 10000 ms is reached at 5000 ms. The tick does not change.
    start.ms = MIDIMtoR(&song, start.tick);  // at the tempo chosen

    std::vector<char *> argv;
    // The pointers lead into the strings of o.pluginArgs, so that list must not be changed from
    // here on. The null pointer after them marks the end of the list, as in main.
    for (std::string &a : o.pluginArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Empty at first, so it can be printed even if the player writes nothing. The buffer is given
    // to init only, yet text may still be added to it during playback, so it must stay in place
    // until the loop has returned.
    char info[4096] = "";
    // The second line of a plug-in's error: what its code means here.
    auto explain = [&](PlayerCall call, int32_t code, const std::string &message) {
        // Called after fail has printed the plain error; codes without an explanation add no
        // second line.
        std::string why = explainPlayerError(
            call, code,
            playerErrorContext(*path, {o.pluginArgs.begin(), o.pluginArgs.end()}, message));
        if (!why.empty()) std::fprintf(stderr, "kwhost: %s\n", why.c_str());
    };
    // A null pointer stands for no --reset, and the player then resets the controllers itself. A
    // given message is passed without its length; its last byte is F7.
    int32_t rc = player.init(argv.data(), o.reset.empty() ? nullptr : o.reset.data(), info,
                             static_cast<int32_t>(sizeof info));
    if (rc != 0) {
        // The text comes from the plug-in, so its end is forced before it is read as a string.
        info[sizeof info - 1] = '\0';
        player.cleanup();  // closes what the failed call had opened
        fail("player " + playerName, std::string(info) + " (error " + std::to_string(rc) + ")");
        explain(PlayerCall::Init, rc, info);
        // The players that play to the machine's outputs: say where to find them.
        const std::string module = path->substr(path->rfind('/') + 1);
        // The hint would not help with the monitor, whose port kwhost made itself, nor with the
        // extern player, which runs a program.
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
    // One leading newline is dropped and a missing last one is added, so the player's text sits
    // between the heading lines without a gap or a joined line.
    if (!text.empty() && text[0] == '\n') text.erase(0, 1);
    std::fputs(text.c_str(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
    if (monitor)
        std::printf("monitor     every MIDI message the serial player sends into %s\n",
                    monitor->slavePath().c_str());
    std::printf("playing     from %s (%s, tick %u); Ctrl-C stops\n", formatClock(start.ms).c_str(),
                formatMusical(MIDIMtoU(&song, start.tick)).c_str(), start.tick);
    std::fflush(stdout);

    // Both ends must be terminals: the keys are read from standard input, and the line would only
    // clutter output that goes to a file or pipe.
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO))
        std::printf("keys        %s\n",
                    "space pause, <- -> measure, q stop ('kwhost play --help' lists them all)");
    // Into a pipe the heading would otherwise wait in the buffer, possibly for the length of the
    // song.
    std::fflush(stdout);
    // Measured on info, not on text, which may have lost its first newline; the number is used
    // below as an offset into info.
    const size_t shownLength = std::strlen(info);
    PlayResult result = runPlayLoop(file, player, monitor.get(), transport, true);
    // A player may add its word on the song to the text (the synth player:
    // the underruns).
    info[sizeof info - 1] = '\0';
    // Prints just what was added since: with 120 characters after init and 150 now, the last 30.
    if (std::strlen(info) > shownLength) std::fputs(info + shownLength, stdout);
    // The stopped outcomes return their own status at once, so a failed cleanup is reported only
    // for a song that played to its end.
    switch (result.outcome) {
        case PlayOutcome::StartFailed:
            fail("player " + playerName,
                 "cannot start playback (error " + std::to_string(result.code) + ")");
            explain(PlayerCall::Start, result.code, "");
            return 1;
        case PlayOutcome::Interrupted:
            std::printf("stopped\n");
            return kStatusInterrupted;
        case PlayOutcome::OutputGone:
            // Like Ctrl-C, without a word: nobody reads standard output.
            return kStatusOutputGone;
        case PlayOutcome::Finished:
            break;
    }
    // After a finished song the code is the result of the player's cleanup, and a failure there
    // still makes the command fail.
    if (result.code != 0) {
        fail("player " + playerName, "cleanup failed (error " + std::to_string(result.code) + ")");
        explain(PlayerCall::Cleanup, result.code, "");
        return 1;
    }
    return 0;
}

}  // namespace kw::host
