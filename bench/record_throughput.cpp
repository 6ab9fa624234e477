// record_throughput: an hour of dense playing through kwhost record's
// recorder, ten minutes at a time: the time each ten minutes take, and the
// heap held, which must grow with the events recorded and nothing else; then
// the time and peak heap of making and writing the song.  Figures only.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "heap_meter.h"
#include "kwmidi.h"
#include "record/recorder.h"

using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

}  // namespace

int main(int argc, char **argv) {
    // Messages per second: a pianist with pedal, pressure and bends.
    const uint32_t rate = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 500;
    const uint32_t minutes = 60, slice = 10;
    size_t shownLines = 0, shownBytes = 0;
    kw::host::Recorder recorder(kw::host::TickScale{}, false,
                                [&](uint32_t ms, const kw::host::StreamMessage &m) {
                                    // The monitor's line is made, as kwhost makes it.
                                    shownBytes += kw::host::monitorLine(ms, m).size();
                                    ++shownLines;
                                });
    std::printf(
        "record_throughput: %u messages a second for %u minutes (running status, "
        "a 200-byte SysEx a minute, clock bytes left out)\n",
        rate, minutes);
    std::printf("%8s %10s %12s %14s %16s\n", "minutes", "messages", "seconds", "us/message",
                "heap bytes/msg");
    const int64_t heapAtStart = kw::bench::heapNow();
    uint64_t us = 0, messages = 0;
    const uint64_t step = 1000000u / rate;
    uint8_t key = 36;
    bool afterSysex = false;
    std::vector<uint8_t> sysex(202, 0x22);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    for (uint32_t done = 0; done < minutes; done += slice) {
        auto start = Clock::now();
        uint64_t sliceMessages = 0;
        const uint64_t end = us + uint64_t{slice} * 60000000u;
        for (; us < end; us += step) {
            // Note on, its release by running status, a clock byte between.
            uint8_t bytes[4];
            uint32_t n = 0;
            // Running status ends at a system exclusive message.
            if (messages % 2 == 0 || afterSysex) {
                bytes[n++] = 0x90;
                bytes[n++] = key;
                bytes[n++] = 0xF8;
                bytes[n++] = 90;
            } else {
                bytes[n++] = key;
                bytes[n++] = 0;
                key = static_cast<uint8_t>(36 + (key - 35) % 60);
            }
            afterSysex = false;
            if (!recorder.take(bytes, n, us)) return 1;
            ++messages;
            ++sliceMessages;
            if (us % 60000000u < step) {
                if (!recorder.take(sysex.data(), static_cast<uint32_t>(sysex.size()), us)) return 1;
                ++messages;
                ++sliceMessages;
                afterSysex = true;
            }
        }
        double seconds = secondsSince(start);
        int64_t held = kw::bench::heapNow() - heapAtStart;
        std::printf("%8u %10llu %12.3f %14.3f %16.1f\n", done + slice,
                    static_cast<unsigned long long>(messages), seconds,
                    seconds * 1e6 / static_cast<double>(sliceMessages),
                    static_cast<double>(held) / static_cast<double>(messages));
    }
    kw::bench::heapResetPeak();
    auto start = Clock::now();
    MIDISong song{};
    if (!recorder.finish() || !recorder.buildSong(song)) return 1;
    double built = secondsSince(start);
    start = Clock::now();
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    double written = secondsSince(start);
    int64_t peak = kw::bench::heapPeak() - heapAtStart;
    std::printf(
        "song: %u events made in %.3f s, image of %u bytes written in %.3f s, peak heap "
        "%.1f MB (%.1f bytes a message)\n",
        song.numEvents, built, length, written, static_cast<double>(peak) / 1e6,
        static_cast<double>(peak) / static_cast<double>(messages));
    std::printf("monitor: %zu lines, %zu bytes made\n", shownLines, shownBytes);
    std::free(image);
    MIDIDrop(&song);
    return 0;
}
