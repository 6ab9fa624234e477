#include "player_clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kw::host {

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

std::optional<uint64_t> whenPlayerReaches(play::LoadedPlayer &player, uint32_t positionMs,
                                          const std::function<bool()> &interrupted) {
    // Positions are 32-bit milliseconds that may wrap: compared by difference.
    auto before = [positionMs](int32_t pos) {
        return static_cast<int32_t>(static_cast<uint32_t>(pos) - positionMs) < 0;
    };
    bool seenBefore = false;
    uint64_t lastUs = 0;
    for (;;) {
        if (!player.isPlaying() || (interrupted && interrupted())) return std::nullopt;
        const int32_t pos = player.pos();
        const uint64_t now = monotonicUs();
        if (before(pos)) {
            seenBefore = true;
            lastUs = now;
            const uint32_t left = positionMs - static_cast<uint32_t>(pos);
            // Far off: sleep most of the way; close: look every 0.1 ms.
            if (left > 30)
                std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left - 20, 50u)));
            else
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            continue;
        }
        const uint64_t past = uint64_t{static_cast<uint32_t>(pos) - positionMs} * 1000;
        if (seenBefore && past == 0 && now - lastUs <= 2000)
            return lastUs + (now - lastUs) / 2;  // it passed between the two looks
        // Seen late (the thread was held up): the position says how late,
        // to within its millisecond.
        return now > past + 500 ? now - past - 500 : 0;
    }
}

}  // namespace kw::host
