#include "play_loop.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "controller_reset.h"
#include "event_words.h"
#include "midi_stream.h"
#include "terminal_guard.h"
#include "time_format.h"

namespace kw::host {

namespace {

// Read by other threads too (the recorder's reader): a lock-free atomic,
// which a signal handler may set.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) { gInterrupted.store(1); }

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gSaved[3];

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
        // The player's position dips just below the start when its timed walk
        // begins, and runs on past the end once the song is over.
        uint32_t ms = pos > 0 ? static_cast<uint32_t>(pos) : 0;
        ms = std::clamp(ms, startMs_, file_.endMs());
        // Many times a second: the library finds the tempo and time
        // signature in force through the index, in a few steps.
        const MIDISong &song = file_.song();
        uint32_t u = MIDIMtoU(&song, MIDIRtoM(&song, ms));
        uint32_t measure = u >> 18;
        std::string line =
            formatClock(ms) + " / " + formatClock(file_.endMs()) + "  " + formatMeasureBeat(u);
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

}  // namespace

std::string monitorLine(const MonitorItem &item) {
    const uint32_t ms = item.pos > 0 ? static_cast<uint32_t>(item.pos) : 0;
    if (!item.resetMessages) return monitorLine(ms, item.message);
    char head[64];
    std::snprintf(head, sizeof head, "  %s  %-9s  ", formatClock(ms).c_str(), "B0..BF");
    return head + std::string("controller reset: 16 channels (") +
           std::to_string(item.resetMessages) + " messages)";
}

// System calls are not restarted, so a waiting poll() returns at once.
InterruptScope::InterruptScope() {
    gInterrupted.store(0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gSaved[i]);
}

InterruptScope::~InterruptScope() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gSaved[i], nullptr);
}

bool InterruptScope::interrupted() { return gInterrupted.load() != 0; }

PlayResult runPlayLoop(SongFile &file, LoadedPlayer &player, PtyMonitor *monitor,
                       uint32_t startMs) {
    const bool terminal = isatty(STDOUT_FILENO);
    TerminalGuard guard(terminal);
    Progress progress(file, startMs, terminal);
    MidiStreamParser parser;
    ControllerResetFolder folder;
    std::vector<uint8_t> bytes;
    std::vector<MidiBytes> messages;
    std::vector<MonitorItem> shown;
    // A reset cut short is shown as it stands once the line falls silent.
    auto pump = [&](int timeoutMs) {
        pollfd pfd{monitor ? monitor->fd() : -1, POLLIN, 0};
        poll(&pfd, 1, timeoutMs);
        if (!monitor) return false;
        bytes.clear();
        messages.clear();
        shown.clear();
        const bool arrived = monitor->readAvailable(bytes) != 0;
        parser.feed(bytes.data(), bytes.size(), messages);
        int32_t pos = player.pos();
        for (const MidiBytes &m : messages) folder.feed(m, pos, shown);
        if (!arrived) folder.flush(shown);
        for (const MonitorItem &item : shown) progress.message(monitorLine(item));
        return arrived;
    };

    if (gInterrupted.load()) return {PlayOutcome::Interrupted, player.cleanup()};
    int32_t rc = player.start(&file.song(), startMs);
    if (rc != 0) {
        player.cleanup();
        return {PlayOutcome::StartFailed, rc};
    }
    while (!gInterrupted.load()) {
        pump(20);
        bool playing = player.isPlaying() != 0;
        progress.update(player.pos(), player.event(), false);
        if (!playing) break;
    }
    const bool interrupted = gInterrupted.load() != 0;
    if (interrupted) player.stop();
    // The end reset is in the pseudo-terminal by now; show it before leaving.
    for (int quiet = 0, rounds = 0; monitor && quiet < 3 && rounds < 50; ++rounds)
        quiet = pump(20) ? 0 : quiet + 1;
    progress.update(player.pos(), player.event(), true);
    int32_t cleanupRc = player.cleanup();
    return {interrupted ? PlayOutcome::Interrupted : PlayOutcome::Finished, cleanupRc};
}

}  // namespace kw::host
