// transport_figures: the figures of kwhost play's transport, measured on the
// real clock through the serial player into a pseudo-terminal of this
// program's own (the serial monitor): kwhost runs on another pseudo-terminal,
// whose keyboard this program types on.
//
//  1. Keys: from a key written to kwhost's terminal to the first byte of the
//     new output (the end reset of the stopped round, or the start reset of
//     the one that follows), for pause, resume, seek and tempo.
//  2. Loop seams: a one-beat loop played 101 times; what each seam adds to
//     the time of a round, against the schedule (the loop's length).
//
// Prints figures; never fails on time.
//
//   transport_figures [key presses of each kind] (default 15)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lateness_support.h"

namespace {

using kw::bench::monotonicNs;

// ---- A standard MIDI file, written by hand ---------------------------------

void putVarLen(std::string &out, uint32_t v) {
    char bytes[5];
    int n = 0;
    bytes[n++] = static_cast<char>(v & 0x7F);
    while (v >>= 7) bytes[n++] = static_cast<char>((v & 0x7F) | 0x80);
    while (n) out += bytes[--n];
}

struct Event {
    uint32_t tick;
    std::string bytes;
};

std::string smfFile(const std::vector<Event> &events) {
    std::string track;
    uint32_t last = 0;
    for (const Event &e : events) {
        putVarLen(track, e.tick - last);
        track += e.bytes;
        last = e.tick;
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    auto be32 = [](size_t v) {
        return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF),
                           char(v & 0xFF)};
    };
    return std::string("MThd") + be32(6) + std::string("\x00\x00\x00\x01\x00\x60", 6) + "MTrk" +
           be32(track.size()) + track;
}

std::string note(uint8_t status, uint8_t key, uint8_t velocity) {
    return std::string{char(status), char(key), char(velocity)};
}

// Sixteenth notes at 120 bpm (one every 125 ms) for `measures` measures: the
// first of each beat key 60, the others 62, 64, 65.
std::string sixteenths(uint32_t measures) {
    std::vector<Event> events = {{0, std::string("\xFF\x51\x03\x07\xA1\x20", 6)},
                                 {0, std::string("\xFF\x58\x04\x04\x02\x18\x08", 7)},
                                 {0, std::string("\xC0\x00", 2)}};
    static constexpr uint8_t kKeys[4] = {60, 62, 64, 65};
    for (uint32_t i = 0; i < measures * 16; ++i) {
        const uint32_t t = i * 24;
        events.push_back({t, note(0x90, kKeys[i % 4], 100)});
        events.push_back({t + 20, note(0x80, kKeys[i % 4], 64)});
    }
    std::stable_sort(events.begin(), events.end(),
                     [](const Event &a, const Event &b) { return a.tick < b.tick; });
    return smfFile(events);
}

// ---- kwhost on a terminal, playing into the monitor -------------------------

struct Arrival {
    int64_t ns;
    uint8_t byte;
};

class Session {
  public:
    Session(const std::string &song, const std::vector<std::string> &options) {
        monitor_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (monitor_ < 0 || grantpt(monitor_) != 0 || unlockpt(monitor_) != 0) return;
        const std::string slave = ptsname(monitor_);
        keepSlave_ = open(slave.c_str(), O_RDWR | O_NOCTTY);
        std::vector<std::string> argv = {std::string(KW_BUILD_DIR) + "/bin/kwhost", "play", song,
                                         "--player", "serial"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back("--");
        argv.push_back(slave + ":31250");
        winsize ws{};
        ws.ws_row = 40;
        ws.ws_col = 160;
        pid_ = forkpty(&terminal_, nullptr, nullptr, &ws);
        if (pid_ == 0) {
            std::vector<char *> args;
            for (std::string &a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        reader_ = std::thread([this] { readMonitor(); });
        screenReader_ = std::thread([this] { readScreen(); });
    }
    ~Session() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        quit_.store(true);
        if (reader_.joinable()) reader_.join();
        if (screenReader_.joinable()) screenReader_.join();
        for (int fd : {monitor_, keepSlave_, terminal_})
            if (fd >= 0) close(fd);
    }
    bool started() const { return pid_ > 0 && monitor_ >= 0; }

    // Writes `keys` to kwhost's terminal; returns when.
    int64_t type(const std::string &keys) {
        const int64_t now = monotonicNs();
        ssize_t n = write(terminal_, keys.data(), keys.size());
        (void)n;
        return now;
    }
    // Waits until at least `count` bytes have arrived on the monitor.
    bool waitBytes(size_t count, int seconds) {
        const int64_t deadline = monotonicNs() + int64_t{seconds} * 1000000000;
        while (monotonicNs() < deadline) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (arrivals_.size() >= count) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Waits for kwhost to end by itself.
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

  private:
    // The reader spins on a non-blocking read, so no wake-up from poll is
    // added to what it stamps.
    void readMonitor() {
        fcntl(monitor_, F_SETFL, fcntl(monitor_, F_GETFL) | O_NONBLOCK);
        uint8_t buffer[4096];
        while (!quit_.load()) {
            const ssize_t got = read(monitor_, buffer, sizeof buffer);
            if (got <= 0) {
                std::this_thread::yield();
                continue;
            }
            const int64_t now = monotonicNs();
            std::lock_guard<std::mutex> lock(mutex_);
            for (ssize_t i = 0; i < got; ++i) arrivals_.push_back({now, buffer[i]});
        }
    }
    // What kwhost prints goes nowhere, but must be read so that it never
    // blocks on a full terminal.
    void readScreen() {
        char buffer[4096];
        while (!quit_.load()) {
            pollfd p{terminal_, POLLIN, 0};
            if (poll(&p, 1, 50) > 0 && read(terminal_, buffer, sizeof buffer) <= 0) break;
        }
    }

    pid_t pid_ = -1;
    int monitor_ = -1, keepSlave_ = -1, terminal_ = -1;
    std::atomic<bool> quit_{false};
    std::thread reader_, screenReader_;
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

struct Figures {
    std::vector<double> ms;
    void add(double v) { ms.push_back(v); }
    void print(const char *what) {
        if (ms.empty()) {
            std::printf("  %-44s no figures\n", what);
            return;
        }
        std::sort(ms.begin(), ms.end());
        double sum = 0;
        for (double v : ms) sum += v;
        std::printf("  %-44s n=%3zu  median %6.1f  p90 %6.1f  max %6.1f  mean %6.1f ms\n", what,
                    ms.size(), ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(),
                    sum / static_cast<double>(ms.size()));
    }
};

// Index of the first arrival at or after `ns`, and of the first start of a
// controller reset (B0 79 00) at or after index `from`.
size_t firstAfter(const std::vector<Arrival> &a, int64_t ns) {
    size_t i = 0;
    while (i < a.size() && a[i].ns < ns) ++i;
    return i;
}
size_t resetStart(const std::vector<Arrival> &a, size_t from) {
    for (size_t i = from; i + 2 < a.size(); ++i)
        if (a[i].byte == 0xB0 && a[i + 1].byte == 121 && a[i + 2].byte == 0) return i;
    return a.size();
}

void keyFigures(const std::string &dir, int presses) {
    const std::string song = dir + "/sixteenths.mid";
    const std::string image = sixteenths(400);  // 13 minutes and more
    std::FILE *f = std::fopen(song.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);

    Session s(song, {});
    if (!s.started() || !s.waitBytes(200, 30)) {
        std::printf("keys: kwhost did not start playing\n");
        return;
    }
    struct Press {
        const char *name;
        std::string keys;
        bool endsRound;    // a round was playing and stops
        bool startsRound;  // a new round starts
        int64_t at = 0;
    };
    const Press kinds[] = {{"pause (space)", " ", true, false},
                           {"resume (space)", " ", false, true},
                           {"one measure on (->)", "\033[C", true, true},
                           {"one measure back (<-)", "\033[D", true, true},
                           {"tempo +5 % (+)", "+", true, true},
                           {"tempo -5 % (-)", "-", true, true}};
    std::vector<Press> done;
    std::mt19937 random(20261218);
    for (int i = 0; i < presses; ++i)
        for (const Press &kind : kinds) {
            // A gap of 300-800 ms, so that each key meets the player at
            // another point between two events.
            std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 500));
            Press p = kind;
            p.at = s.type(p.keys);
            done.push_back(p);
        }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.type("q");
    s.wait();
    const std::vector<Arrival> a = s.arrivals();

    std::printf(
        "keys: kwhost play on a terminal, the serial player into a pseudo-terminal,\n"
        "sixteenth notes every 125 ms; %d presses of each key\n",
        presses);
    std::printf(" from the key to the first byte of new output (the stopped round's end reset):\n");
    for (const Press &kind : kinds) {
        if (!kind.endsRound) continue;
        Figures fig;
        for (const Press &p : done)
            if (p.name == kind.name) {
                const size_t i = firstAfter(a, p.at);
                if (i < a.size()) fig.add(static_cast<double>(a[i].ns - p.at) / 1e6);
            }
        fig.print(kind.name);
    }
    std::printf(" from the key to the first byte of the new round (its start reset):\n");
    for (const Press &kind : kinds) {
        if (!kind.startsRound) continue;
        Figures fig;
        for (const Press &p : done)
            if (p.name == kind.name) {
                size_t i = resetStart(a, firstAfter(a, p.at));
                if (kind.endsRound && i < a.size()) i = resetStart(a, i + 3);
                if (i < a.size()) fig.add(static_cast<double>(a[i].ns - p.at) / 1e6);
            }
        fig.print(kind.name);
    }
}

void loopFigures(const std::string &dir) {
    const std::string song = dir + "/loop.mid";
    const std::string image = sixteenths(4);
    std::FILE *f = std::fopen(song.c_str(), "wb");
    std::fwrite(image.data(), 1, image.size(), f);
    std::fclose(f);
    // One beat, 250 ms at 200 %, 101 times: 100 seams.
    constexpr int kRounds = 101;
    constexpr double kLoopMs = 250.0;
    Session s(song,
              {"--loop", "2:1:0-2:2:0", "--loop-count", std::to_string(kRounds), "--tempo", "200"});
    if (!s.started()) {
        std::printf("loop: kwhost did not start\n");
        return;
    }
    s.wait();
    const std::vector<Arrival> a = s.arrivals();
    // The note on of key 60 that opens each beat; the loop's rounds are the
    // ones from the second measure on.
    std::vector<int64_t> beats;
    for (size_t i = 0; i + 2 < a.size(); ++i)
        if (a[i].byte == 0x90 && a[i + 1].byte == 60 && a[i + 2].byte == 100)
            beats.push_back(a[i].ns);
    // Beats 1-4 are the first measure; beat 5 the loop's first round.
    std::printf("loop: --loop 2:1:0-2:2:0 --loop-count %d --tempo 200 (a %.0f ms round)\n", kRounds,
                kLoopMs);
    if (beats.size() < 4 + kRounds) {
        std::printf("  only %zu rounds arrived\n", beats.size());
        return;
    }
    Figures seam;
    for (int r = 0; r + 1 < kRounds; ++r)
        seam.add(static_cast<double>(beats[4 + r + 1] - beats[4 + r]) / 1e6 - kLoopMs);
    seam.print("time a seam adds to its round");
    const double drift =
        static_cast<double>(beats[4 + kRounds - 1] - beats[4]) / 1e6 - (kRounds - 1) * kLoopMs;
    std::printf("  %-44s %+.1f ms over %d seams (%+.3f ms a seam)\n",
                "all seams against the schedule", drift, kRounds - 1, drift / (kRounds - 1));
}

}  // namespace

int main(int argc, char **argv) {
    const int presses = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    char dir[] = "/tmp/kwtransportXXXXXX";
    if (!mkdtemp(dir)) {
        std::perror("mkdtemp");
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    loopFigures(dir);
    keyFigures(dir, presses);
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}
