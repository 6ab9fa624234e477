// player_lateness: plays a dense song through kwplay_serial into a
// pseudo-terminal on the real clock and prints how late each message
// arrives (arrival minus due time), the drift over the song, and how long
// PlayStop takes to return.  Prints figures; never fails on time.
//
//   player_lateness [seconds]   (default 60)
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwplay.h"
#include "lateness_support.h"

namespace {

using kw::bench::monotonicNs;
using kw::bench::percentile;
using kw::play::LoadedPlayer;

// Times of the player's write calls.  The serial player writes each
// message's status byte alone, so the one-byte writes are the messages'
// send times: lateness on the sending side, without the pseudo-terminal's
// delivery.
std::atomic<bool> recording{false};
std::atomic<size_t> sendCount{0};
std::vector<int64_t> sendTimes;

// The song: one three-byte message every 5 ms, and a four-note chord every
// 250 ms, all marked for playing, on one track.
struct Song : kw::bench::MarkedSong {
    std::vector<uint32_t> times;  // rTime of each event, in list order

    explicit Song(uint32_t seconds) {
        for (uint32_t t = 0; t < seconds * 1000; t += 5) {
            const auto key = static_cast<uint8_t>(36 + (t / 5) % 48);
            add(t, (t / 5) % 2 ? 0x80 : 0x90, key, 64);
            if (t % 250 == 0)
                for (uint8_t k = 0; k < 4; ++k) add(t, 0x91, static_cast<uint8_t>(60 + k * 4), 80);
        }
    }
    void add(uint32_t t, uint8_t status, uint8_t a, uint8_t b) {
        MarkedSong::add(t, status, a, b);
        times.push_back(t);
    }
};

bool fifoPermitted() {
    bool ok = false;
    std::thread t([&] {
        sched_param p{};
        p.sched_priority = 50;
        ok = pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0;
    });
    t.join();
    return ok;
}

}  // namespace

// Stands in for the C library's write in this process (the executable's
// definition comes first in symbol lookup) to time the player's writes.
extern "C" ssize_t write(int fd, const void *buffer, size_t count) {
    if (fd > 2 && count == 1 && recording.load(std::memory_order_relaxed)) {
        const size_t i = sendCount.fetch_add(1, std::memory_order_relaxed);
        if (i < sendTimes.size()) sendTimes[i] = monotonicNs();
    }
    return syscall(SYS_write, fd, buffer, count);
}

int main(int argc, char **argv) {
    const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[1]))) : 60;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("pseudo-terminal");
        return 1;
    }
    std::string slavePath = ptsname(master);
    int keepSlave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    LoadedPlayer player;
    std::string error;
    const std::string module = std::string(KW_BUILD_DIR) + "/lib/kwplay_serial.so";
    if (!player.load(module, error)) {
        std::fprintf(stderr, "cannot load %s: %s\n", module.c_str(), error.c_str());
        return 1;
    }
    std::string argument = slavePath + ":31250";
    char *args[] = {argument.data(), nullptr};
    char info[512];
    if (int32_t rc = player.init(args, nullptr, info, sizeof info)) {
        std::fprintf(stderr, "PlayInit: %d %s\n", rc, info);
        return 1;
    }

    Song song(seconds);
    const size_t resetBytes = 32 * 3;
    const size_t songBytes = song.times.size() * 3;
    const size_t total = 2 * resetBytes + songBytes;
    std::vector<int64_t> arrival(total, 0);
    std::atomic<bool> quit{false};
    std::atomic<size_t> received{0};
    // The reader never sleeps between reads: a reader woken from poll would
    // add its own wake-up time to every figure.
    std::thread reader([&] {
        // Ahead of ordinary work so that the machine's load delays the time
        // stamps less; not real-time, since a spinning real-time reader
        // would use up the real-time share and throttle the playback thread.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
        uint8_t buffer[4096];
        size_t n = 0;
        while (!quit.load(std::memory_order_relaxed) && n < total) {
            ssize_t got = read(master, buffer, sizeof buffer);
            if (got <= 0) continue;
            const int64_t now = monotonicNs();
            for (ssize_t i = 0; i < got && n < total; ++i) arrival[n++] = now;
            received.store(n, std::memory_order_relaxed);
        }
    });

    std::printf("player_lateness: %u s song, %zu messages, serial player into %s at 31250 bit/s\n",
                seconds, song.times.size(), slavePath.c_str());
    std::printf("time-critical priority (SCHED_FIFO) permitted: %s\n",
                fifoPermitted() ? "yes" : "no");
    std::fflush(stdout);

    sendTimes.assign(2 * 32 + song.times.size(), 0);
    recording.store(true);
    if (int32_t rc = player.start(&song.song, 0)) {
        std::fprintf(stderr, "PlayStart: %d\n", rc);
        return 1;
    }
    // The walk's base time: PlayPos = counter + startPos - base, read between
    // two equal counter readings.  Taken once the first song bytes are in.
    while (received.load() < resetBytes + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t baseMs = 0;
    for (;;) {
        const int64_t monoMs = monotonicNs() / 1000000;
        const uint32_t before = kwos_clock_now_ms();
        const int32_t pos = player.pos();
        const uint32_t after = kwos_clock_now_ms();
        if (before == after && static_cast<uint32_t>(monoMs) == before) {
            baseMs = monoMs - pos;  // startPos is 0
            break;
        }
    }
    while (player.isPlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 200 && received.load() < total; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    quit.store(true);
    reader.join();
    recording.store(false);
    const size_t got = received.load();
    const size_t sent = std::min(sendCount.load(), sendTimes.size());

    // Lateness of each message: arrival of its last byte minus its due time.
    std::vector<double> lateness, sendLateness;
    std::vector<double> first, last;
    const uint32_t window = std::min<uint32_t>(10000, seconds * 1000 / 2);
    for (size_t i = 0; i < song.times.size(); ++i) {
        const size_t lastByte = resetBytes + i * 3 + 2;
        if (lastByte >= got) break;
        const int64_t dueNs = (baseMs + song.times[i]) * 1000000;
        if (32 + i < sent)
            sendLateness.push_back(static_cast<double>(sendTimes[32 + i] - dueNs) / 1e6);
        const double ms = static_cast<double>(arrival[lastByte] - dueNs) / 1e6;
        lateness.push_back(ms);
        if (song.times[i] < window) first.push_back(ms);
        if (song.times[i] >= seconds * 1000 - window) last.push_back(ms);
    }
    // Least-squares slope of lateness over song time.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < lateness.size(); ++i) {
        const double x = song.times[i] / 60000.0;
        sx += x, sy += lateness[i], sxx += x * x, sxy += x * lateness[i];
    }
    const double n = static_cast<double>(lateness.size());
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;

    std::printf("bytes received: %zu of %zu\n", got, total);
    std::printf("lateness (arrival - due), %zu messages:\n", lateness.size());
    std::printf("  median          %8.3f ms\n", percentile(lateness, 50));
    std::printf("  99th percentile %8.3f ms\n", percentile(lateness, 99));
    std::printf("  maximum         %8.3f ms\n",
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    std::printf("  minimum         %8.3f ms\n",
                lateness.empty() ? 0.0 : *std::min_element(lateness.begin(), lateness.end()));
    std::printf(
        "send lateness (write call - due), %zu messages: median %.3f ms, 99th percentile %.3f ms, "
        "maximum %.3f ms\n",
        sendLateness.size(), percentile(sendLateness, 50), percentile(sendLateness, 99),
        sendLateness.empty() ? 0.0 : *std::max_element(sendLateness.begin(), sendLateness.end()));
    std::printf(
        "drift: median of the last %u s minus the first %u s %8.3f ms; slope %8.4f ms per minute\n",
        window / 1000, window / 1000, percentile(last, 50) - percentile(first, 50), slope);

    // PlayStop: stopped at different moments of a playback.
    std::vector<double> stops;
    for (uint32_t at : {30u, 150u, 420u, 777u, 1234u}) {
        std::atomic<bool> drain{true};
        std::thread drainer([&] {
            uint8_t buffer[4096];
            while (drain.load()) {
                if (read(master, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        player.start(&song.song, seconds * 500);
        std::this_thread::sleep_for(std::chrono::milliseconds(at));
        const int64_t t0 = monotonicNs();
        player.stop();
        stops.push_back(static_cast<double>(monotonicNs() - t0) / 1e6);
        drain.store(false);
        drainer.join();
    }
    std::printf("PlayStop return time over %zu stops: median %.1f ms, maximum %.1f ms\n",
                stops.size(), percentile(stops, 50), *std::max_element(stops.begin(), stops.end()));

    player.cleanup();
    close(keepSlave);
    close(master);
    return 0;
}
