// rtmidi_lateness: plays a dense song through kwplay_rtmidi into the RTMIDI
// model of libkwos on the real monotonic clock and prints how late each group
// of messages is handed to the service (call time minus due time).  Prints
// figures; never fails on time.
//
//   rtmidi_lateness [seconds]   (default 60)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "kwplay.h"
#include "lateness_support.h"

namespace {

using kw::bench::monotonicNs;
using kw::bench::percentile;
using kw::bench::Player;

// The song: one message every 5 ms, a four-note chord every 250 ms and a
// 40-note chord (two groups) every 2 s, on one track and one output.
// `groups` holds the due time of each group the player should form.
struct Song : kw::bench::MarkedSong {
    std::vector<uint32_t> groups;

    explicit Song(uint32_t seconds) {
        for (uint32_t t = 0; t < seconds * 1000; t += 5) {
            uint32_t n = 1;
            add(t, (t / 5) % 2 ? 0x80 : 0x90, static_cast<uint8_t>(36 + (t / 5) % 48));
            if (t % 250 == 0)
                for (uint8_t k = 0; k < 4; ++k, ++n) add(t, 0x91, static_cast<uint8_t>(60 + k * 4));
            if (t % 2000 == 0)
                for (uint8_t k = 0; k < 40; ++k, ++n) add(t, 0x92, static_cast<uint8_t>(30 + k));
            for (uint32_t g = 0; g < (n + 31) / 32; ++g) groups.push_back(t);
        }
    }
    void add(uint32_t t, uint8_t status, uint8_t key) { MarkedSong::add(t, status, key, 64); }
};

}  // namespace

int main(int argc, char **argv) {
    const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::max(1, std::atoi(argv[1]))) : 60;
    // The model stands in for the subsystem; the clock stays the real one.
    kwos_sim_rtmidi_install();
    kwos_sim_rtmidi_add_class(1, "Hardware");
    kwos_sim_rtmidi_add_class(2, "Application");
    kwos_sim_rtmidi_add_instance(1, "Synth", KWOS_RTMIDI_ATTR_HARDWARE);

    Player player;
    const std::string module = std::string(KW_BUILD_DIR) + "/lib/kwplay_rtmidi.so";
    if (!player.load(module)) {
        std::fprintf(stderr, "cannot load %s: %s\n", module.c_str(), dlerror());
        return 1;
    }
    char info[512];
    if (int32_t rc = player.init(nullptr, nullptr, info, sizeof info)) {
        std::fprintf(stderr, "PlayInit: %d %s\n", rc, info);
        return 1;
    }
    Song song(seconds);
    std::printf(
        "rtmidi_lateness: %u s song, %u messages in %zu groups, RTMIDI player into the model\n",
        seconds, song.song.numEvents, song.groups.size());
    std::fflush(stdout);

    if (int32_t rc = player.start(&song.song, 0)) {
        std::fprintf(stderr, "PlayStart: %d\n", rc);
        return 1;
    }
    // The walk's base time: the monotonic millisecond at which PlayPos is 0,
    // read while the counter and the monotonic clock agree.  Taken once the
    // first group of the song is out (start reset + one group).
    while (kwos_sim_rtmidi_sent_count() < 33)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    int64_t baseMs = 0;
    for (;;) {
        const int64_t monoMs = monotonicNs() / 1000000;
        const uint32_t before = kwos_clock_now_ms();
        const int32_t pos = player.pos();
        const uint32_t after = kwos_clock_now_ms();
        if (before == after && static_cast<uint32_t>(monoMs) == before) {
            baseMs = monoMs - pos;
            break;
        }
    }
    while (player.isPlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    player.stop();

    // Send calls in order: the start reset, the song's groups, the end reset.
    std::vector<uint64_t> callNs;
    const uint32_t entries = kwos_sim_rtmidi_sent_count();
    for (uint32_t i = 0; i < entries; ++i) {
        kwos_sim_rtmidi_sent e;
        kwos_sim_rtmidi_sent_get(i, &e, nullptr, 0);
        if (e.call >= callNs.size()) callNs.push_back(e.realNs);
    }
    std::vector<double> lateness;
    for (size_t g = 0; g < song.groups.size() && g + 1 < callNs.size(); ++g) {
        const int64_t dueNs = (baseMs + song.groups[g]) * 1000000;
        lateness.push_back(static_cast<double>(static_cast<int64_t>(callNs[g + 1]) - dueNs) / 1e6);
    }
    std::printf("send calls: %zu (expected %zu: the song's groups and two resets)\n", callNs.size(),
                song.groups.size() + 2);
    std::printf("lateness per group (send call - due), %zu groups:\n", lateness.size());
    std::printf("  median          %8.3f ms\n", percentile(lateness, 50));
    std::printf("  99th percentile %8.3f ms\n", percentile(lateness, 99));
    std::printf("  maximum         %8.3f ms\n",
                lateness.empty() ? 0.0 : *std::max_element(lateness.begin(), lateness.end()));
    std::printf("  minimum         %8.3f ms\n",
                lateness.empty() ? 0.0 : *std::min_element(lateness.begin(), lateness.end()));

    player.cleanup();
    dlclose(player.handle);
    kwos_sim_rtmidi_uninstall();
    return 0;
}
