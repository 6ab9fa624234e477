// What the real-time player tests share: the simulated clock, loading the
// module, waiting for the end of playback and reading the clock's log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "kwos/clock.h"
#include "kwos/thread.h"
#include "kwos/timer.h"
#include "kwos_sim.h"
#include "player_module.h"
#include "support/module_symbols.h"

namespace kw::test {

// The module's ".kwdesc" section, as `readelf -p` prints it.
inline std::string moduleDescription(const std::string &path) {
    std::string cmd = "readelf -p .kwdesc '" + path + "' 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}

inline const std::set<std::string> &playerExports() {
    static const std::set<std::string> names{"PlayCleanup", "PlayIsPlaying", "PlayPos",  "PlayInit",
                                             "PlayStop",    "PlayStart",     "PlayEvent"};
    return names;
}

// Polls until playback has ended (real time, never the virtual clock).
inline bool waitForEnd(const PlayerModule &m, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (m.isPlaying()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Polls until `check` holds (real time).
template <typename F>
bool eventually(F check, int seconds = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!check()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::vector<kwos_sim_wait> clockLog() {
    std::vector<kwos_sim_wait> log(kwos_sim_clock_log(nullptr, 0));
    log.resize(kwos_sim_clock_log(log.data(), log.size()));
    return log;
}

// Lengths of the logged entries of one kind.
inline std::vector<uint32_t> clockEntries(uint32_t kind) {
    std::vector<uint32_t> out;
    for (const auto &w : clockLog())
        if (w.kind == kind) out.push_back(w.ms);
    return out;
}

// Installs the virtual clock for a test and takes every injected failure
// and hold away afterwards.
struct VirtualClockScope {
    explicit VirtualClockScope(uint32_t start) { kwos_sim_clock_install(start); }
    ~VirtualClockScope() {
        kwos_sim_clock_release();
        kwos_sim_clock_uninstall();
        for (int32_t step :
             {KWOS_TIMER_STEP_OPEN, KWOS_TIMER_STEP_RESOLUTION, KWOS_TIMER_STEP_COUNTER})
            kwos_sim_timer_fail(step, 0);
        kwos_sim_thread_fail_next(0);
    }
};

}  // namespace kw::test
