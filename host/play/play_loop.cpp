#include "play_loop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "play/transport/key_decoder.h"
#include "terminal/controller_reset.h"
#include "terminal/midi_stream.h"
#include "terminal/terminal_guard.h"
#include "words/event_words.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

int terminalColumns() {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

class Progress {
  public:
    Progress(const SongFile &file, uint32_t startMs, bool terminal)
        : file_(file), startMs_(startMs), terminal_(terminal) {}

    void setStart(uint32_t ms) { startMs_ = ms; }

    // A line of the monitor, printed above the progress line.
    void message(const std::string &line) {
        erase();
        std::puts(line.c_str());
    }

    // `status` and `lyric` come from the transport; either may be empty.
    // Without a terminal, `sung` holds each line of the words as it stood
    // when a syllable was sung since the last update, and each new one is
    // printed: a log keeps every syllable, however seldom it is updated.
    void update(int32_t pos, const MIDIEvent *event, bool final, const std::string &status = "",
                const std::string &lyric = "", const std::vector<std::string> &sung = {}) {
        // The player's position dips just below the start when its timed walk
        // begins, and runs on past the end once the song is over.
        uint32_t ms = pos > 0 ? static_cast<uint32_t>(pos) : 0;
        ms = std::clamp(ms, std::min(startMs_, file_.endMs()), file_.endMs());
        // Many times a second: the library finds the tempo and time
        // signature in force through the index, in a few steps.
        const MIDISong &song = file_.song();
        uint32_t u = MIDIMtoU(&song, MIDIRtoM(&song, ms));
        uint32_t measure = u >> 18;
        std::string line =
            formatClock(ms) + " / " + formatClock(file_.endMs()) + "  " + formatMeasureBeat(u);
        if (!status.empty()) line += "  " + status;
        if (event) line += "  t" + std::to_string(event->track) + " " + describeEvent(*event);
        if (terminal_) {
            const size_t cols = static_cast<size_t>(terminalColumns());
            if (line.size() >= cols) line.resize(cols - 1);
            if (line != lastLine_ || lyric != lastLyric_ || lines_ == 0 || final) {
                erase();
                if (!lyric.empty()) std::printf("%s\n", lyric.c_str());
                std::printf("%s%s", line.c_str(), final ? "\n" : "");
                lines_ = final ? 0 : lyric.empty() ? 1 : 2;
                std::fflush(stdout);
            }
        } else {
            for (const std::string &words : sung) {
                if (words.empty() || words == lastSung_) continue;
                std::printf("lyric       %s\n", words.c_str());
                lastSung_ = words;
            }
            // The last line is printed once, also when the final position
            // was already shown as a new measure began.
            if (final ? line != lastPrinted_ : measure != lastMeasure_) {
                std::printf("at %s\n", line.c_str());
                lastPrinted_ = line;
            }
            std::fflush(stdout);
        }
        lastLine_ = line;
        lastLyric_ = lyric;
        lastMeasure_ = measure;
    }

  private:
    // Takes the progress line (and the lyric line above it) off the screen.
    void erase() {
        if (!terminal_ || lines_ == 0) return;
        std::fputs(lines_ == 2 ? "\r\033[K\033[1A\r\033[K" : "\r\033[K", stdout);
        lines_ = 0;
    }

    const SongFile &file_;
    uint32_t startMs_;
    bool terminal_;
    int lines_ = 0;  // lines of progress on the screen
    std::string lastLine_;
    std::string lastLyric_;
    std::string lastPrinted_;  // without a terminal: the last "at" line
    std::string lastSung_;     // without a terminal: the last "lyric" line
    uint32_t lastMeasure_ = UINT32_MAX;
};

}  // namespace

PlayResult runPlayLoop(SongFile &file, play::LoadedPlayer &player, PtyMonitor *monitor,
                       uint32_t startMs) {
    TransportSettings settings;
    Transport transport(file.song(), settings);
    transport.holdAt(MIDIRtoM(&file.song(), startMs));
    return runPlayLoop(file, player, monitor, transport, false);
}

// Keys whose control edits the song the player may be reading.
static bool editsTheSong(KeyAction action) {
    switch (action) {
        case KeyAction::ToggleTrack:
        case KeyAction::SoloTrack:
        case KeyAction::TempoUp:
        case KeyAction::TempoDown:
        case KeyAction::TransposeDown:
        case KeyAction::TransposeUp:
            return true;
        default:
            return false;
    }
}

PlayResult runPlayLoop(SongFile &file, play::LoadedPlayer &player, PtyMonitor *monitor,
                       Transport &transport, bool keys) {
    const bool terminal = isatty(STDOUT_FILENO);
    keys = keys && isatty(STDIN_FILENO);
    TerminalGuard guard(terminal, keys);
    Progress progress(file, 0, terminal);
    MidiStreamParser parser;
    ControllerResetFolder folder;
    KeyDecoder decoder;
    std::vector<uint8_t> bytes;
    std::vector<MidiBytes> messages;
    std::vector<MonitorItem> shown;
    std::vector<KeyCommand> commands;
    MIDISong *playing = nullptr;
    // The player's position as a tick of the song it plays, and as a tick
    // and a time of the song itself (they differ where loop rounds are
    // written out).
    auto playTick = [&](int32_t pos) {
        return MIDIRtoM(playing, static_cast<uint32_t>(std::max(pos, 0)));
    };
    auto songTick = [&](int32_t pos) { return transport.songTick(playTick(pos)); };
    auto songMs = [&](int32_t pos) {
        if (!transport.roundsWritten()) return pos;
        return static_cast<int32_t>(MIDIMtoR(&file.song(), songTick(pos)));
    };
    // A reset is held back until its 32 messages are in, so that it shows as
    // one line.  A player busy on a loaded machine may spread them out over
    // tens of milliseconds; a reset cut short is shown as it stands once the
    // line has been silent for half a second, or when playing ends.
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastArrival = Clock::now();
    constexpr auto kResetSilence = std::chrono::milliseconds(500);
    // Reads what the monitor and the keyboard have, waiting up to `timeoutMs`.
    auto pump = [&](int timeoutMs) {
        pollfd pfd[2] = {{monitor ? monitor->fd() : -1, POLLIN, 0},
                         {keys ? STDIN_FILENO : -1, POLLIN, 0}};
        poll(pfd, 2, timeoutMs);
        if (keys) {
            uint8_t typed[64];
            ssize_t n = (pfd[1].revents & POLLIN) ? read(STDIN_FILENO, typed, sizeof typed) : 0;
            if (n > 0)
                decoder.feed(typed, static_cast<size_t>(n), commands);
            else
                decoder.idle(commands);
        }
        if (!monitor) return false;
        bytes.clear();
        messages.clear();
        shown.clear();
        const bool arrived = monitor->readAvailable(bytes) != 0;
        parser.feed(bytes.data(), bytes.size(), messages);
        const int32_t pos = songMs(player.pos());
        for (const MidiBytes &m : messages) folder.feed(m, pos, shown);
        if (arrived)
            lastArrival = Clock::now();
        else if (Clock::now() - lastArrival >= kResetSilence)
            folder.flush(shown);
        for (const MonitorItem &item : shown) progress.message(monitorLine(item));
        return arrived;
    };
    // Once the player has stopped, its end reset is written to the
    // pseudo-terminal, though the kernel may hand it to our side a moment
    // later: read until two short rounds bring nothing (a plug-in that plays
    // on its own may take longer, which three longer rounds wait for).
    auto drain = [&] {
        const bool stopped = player.isPlaying() == 0;
        for (int quiet = 0, rounds = 0; monitor && quiet < (stopped ? 2 : 3) && rounds < 50;
             ++rounds)
            quiet = pump(stopped ? 5 : 20) ? 0 : quiet + 1;
    };
    auto startRound = [&]() -> int32_t {
        playing = &transport.playSong();
        const uint32_t tick = transport.playStartTick();
        MIDIRescan(playing, tick);
        progress.setStart(MIDIMtoR(&file.song(), transport.startTick()));
        return player.start(playing, MIDIMtoR(playing, tick));
    };
    auto said = [&] {
        if (!terminal) std::printf("control     %s\n", transport.lastAction().c_str());
    };

    if (InterruptScope::interrupted()) return {PlayOutcome::Interrupted, player.cleanup()};
    if (outputGone(stdout)) return {PlayOutcome::OutputGone, player.cleanup()};
    int32_t rc = startRound();
    if (rc != 0) {
        player.cleanup();
        return {PlayOutcome::StartFailed, rc};
    }
    bool quit = false;
    bool gone = false;
    std::optional<uint32_t> lastWordsTick;  // where the words were last looked at
    while (!InterruptScope::interrupted() && !quit) {
        pump(20);
        // The monitor's lines go out as they come, also into a pipe.
        if (outputGone(stdout)) {
            gone = true;
            break;
        }
        for (const KeyCommand &command : commands) {
            const bool wasPaused = transport.paused();
            const uint32_t tick = wasPaused ? transport.startTick() : songTick(player.pos());
            // Tempo, transposition, mute and solo edit the song in memory:
            // the player's thread stops reading it before they do.
            const bool edits = !wasPaused && editsTheSong(command.action);
            if (edits) {
                player.stop();
                drain();
            }
            const Transport::Step step = transport.key(command, tick);
            said();
            if (step == Transport::Step::Stop) {
                quit = true;
                break;
            }
            if (step == Transport::Step::Keep && !edits) continue;
            // Stopped for an edit that changed nothing after all (a limit):
            // go on from there.
            if (step == Transport::Step::Keep) transport.holdAt(tick);
            if (!wasPaused && !edits) {
                player.stop();
                drain();
            }
            if (step == Transport::Step::Restart || step == Transport::Step::Keep) {
                rc = startRound();
                if (rc != 0) {
                    player.cleanup();
                    return {PlayOutcome::StartFailed, rc};
                }
            }
        }
        commands.clear();
        if (quit) break;
        const Lyrics &words = transport.lyrics();
        const uint32_t wordsTick =
            transport.paused() ? transport.startTick() : songTick(player.pos());
        const std::string lyric = words.empty() ? ""
                                                : words.lineAt(wordsTick, terminal ? "\033[7m" : "",
                                                               terminal ? "\033[27m" : "");
        // Without a terminal: every line sung since the last look; after a
        // start, a seek or a loop round going back, the line there.
        std::vector<std::string> sung;
        if (!words.empty() && !terminal) {
            if (lastWordsTick && wordsTick >= *lastWordsTick)
                sung = words.linesSungBetween(*lastWordsTick, wordsTick);
            else
                sung = {lyric};
            lastWordsTick = wordsTick;
        }
        if (transport.paused()) {
            // Where playback resumes, also before the round that was stopped
            // (a seek back while paused).
            const uint32_t resumeMs = MIDIMtoR(&file.song(), transport.startTick());
            progress.setStart(resumeMs);
            progress.update(static_cast<int32_t>(resumeMs), nullptr, false, transport.status(),
                            lyric, sung);
            continue;
        }
        const bool ended = player.isPlaying() == 0;
        const int32_t pos = player.pos();
        progress.update(songMs(pos), player.event(), false, transport.status(), lyric, sung);
        const Transport::Step step = transport.reached(playTick(pos), ended);
        if (transport.takeNews()) said();
        if (step == Transport::Step::Stop) break;
        if (step == Transport::Step::Restart) {
            if (!ended) player.stop();
            said();
            rc = startRound();
            if (rc != 0) {
                player.cleanup();
                return {PlayOutcome::StartFailed, rc};
            }
        }
    }
    const bool interrupted = InterruptScope::interrupted();
    const bool stopped = interrupted || quit;
    if (stopped || gone) player.stop();
    // The end reset is in the pseudo-terminal by now; show it before leaving.
    drain();
    shown.clear();
    folder.flush(shown);
    for (const MonitorItem &item : shown) progress.message(monitorLine(item));
    progress.update(songMs(player.pos()), player.event(), true, transport.status());
    int32_t cleanupRc = player.cleanup();
    if (stopped) return {PlayOutcome::Interrupted, cleanupRc};
    return {gone ? PlayOutcome::OutputGone : PlayOutcome::Finished, cleanupRc};
}

}  // namespace kw::host
