// kwhost play FILE [--from MS|M:B:T] [--mute TRACKS] [--reset HEX] [--player NAME|PATH] [-- ARGS]
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "event_words.h"
#include "midi_stream.h"
#include "play_options.h"
#include "player_catalog.h"
#include "player_module.h"
#include "pty_monitor.h"
#include "song_info.h"
#include "terminal_guard.h"

namespace kw::host {

namespace {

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
    "Without --player kwhost is a live MIDI monitor: it opens a pseudo-terminal, plays\n"
    "through the serial plug-in into it and prints every MIDI message as it arrives.\n"
    "Ctrl-C stops playback cleanly.";

volatile std::sig_atomic_t gInterrupted = 0;

void onSignal(int) { gInterrupted = 1; }

// Catches Ctrl-C and friends for the time of playback without restarting
// system calls, so a waiting poll() returns at once.
class SignalScope {
public:
    SignalScope() {
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &saved_[i]);
    }
    ~SignalScope() {
        for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &saved_[i], nullptr);
    }

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved_[3] {};
};

int terminalColumns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

class Progress {
public:
    Progress(const SongFile &file, uint32_t startMs, bool terminal)
        : file_(file), startMs_(startMs), terminal_(terminal) {}

    // A line of the monitor, printed above the progress line.
    void message(const std::string &line) {
        if (terminal_) std::fputs("\r\033[K", stdout);
        std::puts(line.c_str());
        shown_ = false;
    }

    void update(int32_t pos, const MIDIEvent *event, bool final) {
        const MIDISong &song = file_.song();
        // The player's position dips just below the start when its timed walk
        // begins, and runs on past the end once the song is over.
        uint32_t ms = pos > 0 ? static_cast<uint32_t>(pos) : 0;
        ms = std::clamp(ms, startMs_, file_.endMs());
        uint32_t u = MIDIMtoU(&song, MIDIRtoM(&song, ms));
        uint32_t measure = u >> 18;
        std::string line = formatClock(ms) + " / " + formatClock(file_.endMs()) + "  " +
                           formatMeasureBeat(u);
        if (event) line += "  t" + std::to_string(event->track) + " " + describeEvent(*event);
        if (terminal_) {
            int cols = terminalColumns();
            if (static_cast<int>(line.size()) >= cols) line.resize(static_cast<size_t>(cols - 1));
            if (line != lastLine_ || !shown_ || final) {
                std::printf("\r\033[K%s%s", line.c_str(), final ? "\n" : "");
                std::fflush(stdout);
            }
            shown_ = !final;
        } else if (final || measure != lastMeasure_) {
            std::printf("at %s\n", line.c_str());
            std::fflush(stdout);
        }
        lastLine_ = line;
        lastMeasure_ = measure;
    }

private:
    const SongFile &file_;
    uint32_t startMs_;
    bool terminal_;
    bool shown_ = false;
    std::string lastLine_;
    uint32_t lastMeasure_ = UINT32_MAX;
};

std::string monitorLine(int32_t pos, const MidiBytes &m) {
    std::string hex = m.size() <= 3 ? hexBytes(m.data(), m.size()) : hexBytes(m.data(), 1) + " ..";
    char head[64];
    std::snprintf(head, sizeof head, "  %s  %-9s  ", formatClock(pos > 0 ? static_cast<uint32_t>(pos) : 0).c_str(),
                  hex.c_str());
    return head + describeStreamMessage(m);
}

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
    if (!file.timed()) return fail(o.file, "the file has no usable division, so its times are unknown");

    ResolvedPosition start = resolveStartPosition(song, o.from);
    if (start.ms > file.endMs())
        return fail(o.file, "start position " + std::to_string(start.ms) + " ms lies after the end of the song (" +
                                std::to_string(file.endMs()) + " ms)");
    for (int t : o.mute) {
        if (t >= song.numTracks)
            return fail(o.file, "--mute: there is no track " + std::to_string(t) + " (the song has " +
                                    std::to_string(song.numTracks) + ")");
        song.tracks[t].mute = 1;
    }

    // The player: the one named, or the serial plug-in into a pseudo-terminal.
    std::unique_ptr<PtyMonitor> monitor;
    std::string playerName = o.player.empty() ? "serial" : o.player;
    auto path = resolvePlayer(playerName, error);
    if (!path) {
        if (o.player.empty()) error = "the live monitor needs the serial player plug-in: " + error;
        return fail("play", error);
    }
    if (o.player.empty()) {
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
        return fail("player " + playerName, std::string(info) + " (error " + std::to_string(rc) + ")");
    }

    // From here on Ctrl-C ends playback in order instead of ending kwhost.
    gInterrupted = 0;
    SignalScope signals;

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

    const bool terminal = isatty(STDOUT_FILENO);
    TerminalGuard guard(terminal);
    Progress progress(file, start.ms, terminal);
    MidiStreamParser parser;
    std::vector<uint8_t> bytes;
    std::vector<MidiBytes> messages;
    auto pump = [&](int timeoutMs) {
        pollfd pfd{monitor ? monitor->fd() : -1, POLLIN, 0};
        poll(&pfd, 1, timeoutMs);
        if (!monitor) return false;
        bytes.clear();
        messages.clear();
        if (monitor->readAvailable(bytes) == 0) return false;
        parser.feed(bytes.data(), bytes.size(), messages);
        int32_t pos = player.pos();
        for (const MidiBytes &m : messages) progress.message(monitorLine(pos, m));
        return true;
    };

    if (gInterrupted) {
        player.cleanup();
        std::printf("stopped\n");
        return 130;
    }
    rc = player.start(&song, start.ms);
    if (rc != 0) {
        player.cleanup();
        return fail("player " + playerName, "cannot start playback (error " + std::to_string(rc) + ")");
    }
    while (!gInterrupted) {
        pump(20);
        bool playing = player.isPlaying() != 0;
        progress.update(player.pos(), player.event(), false);
        if (!playing) break;
    }
    const bool interrupted = gInterrupted != 0;
    if (interrupted) player.stop();
    // The end reset is in the pseudo-terminal by now; show it before leaving.
    for (int quiet = 0, rounds = 0; monitor && quiet < 3 && rounds < 50; ++rounds)
        quiet = pump(20) ? 0 : quiet + 1;
    progress.update(player.pos(), player.event(), true);
    int32_t cleanupRc = player.cleanup();
    if (interrupted) {
        std::printf("stopped\n");
        return 130;
    }
    if (cleanupRc != 0) return fail("player " + playerName, "cleanup failed (error " + std::to_string(cleanupRc) + ")");
    return 0;
}

}  // namespace kw::host
