// synth_timing: where `kwhost render` puts each note, and how fast and how
// large it runs next to `fluidsynth -F` with the same SoundFont and rate.
//
//   synth_timing [SECONDS] [REAL-FILE...]
//
// Timing: a song of isolated closed hi-hats at times off the 64-frame grid,
// with a tempo change every 8 beats, rendered from 0 and from its middle.
// Each onset is found by cross-correlation with the note rendered alone and
// compared with the frame of its millisecond time: it must lie in the block
// of 64 frames that holds that frame.  The same song through `fluidsynth -F`
// shows the spread of its onsets against the exact times.
// Speed: each real file rendered by both programs, runs interleaved; the
// ratio of the best times, the speed against real time, and the peak RSS of
// each (with and without the SoundFont's size).  Prints figures only.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kwmidi.h"

namespace {

constexpr uint32_t kRate = 48000;
const char *kFont = "/usr/share/sounds/sf2/default-GM.sf2";

struct Run {
    int status = -1;
    double seconds = 0;
    long maxRssKb = 0;
};

Run runQuiet(const std::vector<std::string> &argv) {
    Run r;
    std::fflush(stdout);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
            _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxRssKb = usage.ru_maxrss;
    return r;
}

void putVar(std::string &out, uint32_t n) {
    char tmp[5];
    int len = 0;
    tmp[len++] = static_cast<char>(n & 0x7F);
    while (n >>= 7) tmp[len++] = static_cast<char>((n & 0x7F) | 0x80);
    while (len) out += tmp[--len];
}

std::string be32(uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

// Hi-hats every two beats, each shifted by a few ticks off the beat, and a
// tempo change every 8 beats; division 480.  `single`: one note at 0.
std::string hatSong(uint32_t seconds, bool single) {
    const uint32_t tempos[] = {500000, 461538, 428571, 555555, 517241};
    std::string track;
    uint32_t now = 0;
    auto at = [&](uint32_t tick) {
        putVar(track, tick - now);
        now = tick;
    };
    if (single) {
        at(0);
        track += {char(0x99), 42, 110};
        at(240);
        track += {char(0x89), 42, 0};
        at(1920);
    } else {
        double us = 0;
        uint32_t tempo = tempos[0];
        for (uint32_t beat = 0; us < seconds * 1e6; beat += 2) {
            if (beat % 8 == 0) {
                tempo = tempos[(beat / 8) % 5];
                at(beat * 480);
                track += {char(0xFF),        0x51, 3, char(tempo >> 16), char((tempo >> 8) & 0xFF),
                          char(tempo & 0xFF)};
            }
            at(beat * 480 + (beat * 37) % 211);
            track += {char(0x99), 42, 110};
            at(beat * 480 + (beat * 37) % 211 + 120);
            track += {char(0x89), 42, 0};
            us += 2.0 * tempo;
        }
    }
    track += {0, char(0xFF), 0x2F, 0};
    return std::string("MThd") + be32(6) + std::string{0, 0, 0, 1, 0x01, char(0xE0)} + "MTrk" +
           be32(static_cast<uint32_t>(track.size())) + track;
}

std::vector<uint8_t> readAll(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The left channel of a 16-bit stereo WAV file (the data chunk found by name).
std::vector<float> wavLeft(const std::string &path) {
    const std::vector<uint8_t> b = readAll(path);
    size_t at = 12;
    while (at + 8 <= b.size()) {
        const uint32_t size =
            b[at + 4] | b[at + 5] << 8 | b[at + 6] << 16 | uint32_t{b[at + 7]} << 24;
        if (std::memcmp(&b[at], "data", 4) == 0) {
            std::vector<float> out;
            for (size_t i = at + 8; i + 3 < b.size() && i < at + 8 + size; i += 4)
                out.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8) / 32768.0f);
            return out;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

// Millisecond times of the note-ons, as the library times them.
std::vector<uint32_t> noteTimes(const std::string &image) {
    MIDISong song{};
    MIDIParse(reinterpret_cast<const uint8_t *>(image.data()), static_cast<uint32_t>(image.size()),
              &song);
    MIDISort(&song);
    MIDITime(&song);
    std::vector<uint32_t> out;
    for (MIDIEvent *e = song.first; e; e = e->next)
        if ((e->status & 0xF0) == 0x90 && e->length >= 2 && e->data[1] > 0) out.push_back(e->rTime);
    MIDIDrop(&song);
    return out;
}

// The lag near `expected` where `x` best matches the template.
long onsetNear(const std::vector<float> &x, const std::vector<float> &tpl, long expected) {
    long best = expected;
    double bestValue = -1e30;
    const size_t n = std::min<size_t>(tpl.size(), 1024);
    for (long lag = expected - 512; lag <= expected + 512; ++lag) {
        if (lag < 0 || static_cast<size_t>(lag) + n > x.size()) continue;
        // Normalised: a plain dot product grows where the signal is loud.
        double v = 0, e = 0;
        for (size_t i = 0; i < n; ++i) {
            const double xi = x[static_cast<size_t>(lag) + i];
            v += xi * tpl[i];
            e += xi * xi;
        }
        v = e > 0 ? v / std::sqrt(e) : 0;
        if (v > bestValue) bestValue = v, best = lag;
    }
    return best;
}

// The template: the note alone, from its first sound on.
std::vector<float> templateOf(const std::vector<float> &alone, size_t &first) {
    first = 0;
    while (first < alone.size() && std::fabs(alone[first]) < 1e-3f) ++first;
    return std::vector<float>(
        alone.begin() + static_cast<long>(first),
        alone.begin() + static_cast<long>(std::min(alone.size(), first + 2048)));
}

struct Deviation {
    long least = 0, most = 0;
    size_t notes = 0, outsideBlock = 0;
};

}  // namespace

int main(int argc, char **argv) {
    const uint32_t seconds = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 600;
    const std::string kwhost = std::string(KW_BUILD_DIR) + "/bin/kwhost";
    char tmpl[] = "/tmp/synth-timing-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    const std::string song = dir + "/hats.mid", single = dir + "/one.mid";
    std::ofstream(song, std::ios::binary) << hatSong(seconds, false);
    std::ofstream(single, std::ios::binary) << hatSong(0, true);
    const std::vector<uint32_t> times = noteTimes(hatSong(seconds, false));
    std::printf("synth timing: %zu hi-hats over %u s, tempo change every 8 beats, %u Hz\n",
                times.size(), seconds, kRate);

    // Our render: the walk starts after the 100 ms start reset (4800 frames).
    const long walkStart = 4800;
    runQuiet({kwhost, "render", single, "-o", dir + "/one.wav", "--tail", "0"});
    size_t first = 0;
    const std::vector<float> tpl = templateOf(wavLeft(dir + "/one.wav"), first);
    // The note alone sounds `first - walkStart` frames into its block.
    const long inBlock = static_cast<long>(first) - walkStart;
    const uint32_t mid = times[times.size() / 2] - 250;
    for (const uint32_t from : {0u, mid}) {
        Run r = runQuiet({kwhost, "render", song, "-o", dir + "/hats.wav", "--from",
                          std::to_string(from), "--tail", "0"});
        if (r.status != 0) {
            std::printf("kwhost render failed (%d)\n", r.status);
            return 1;
        }
        const std::vector<float> x = wavLeft(dir + "/hats.wav");
        Deviation d;
        d.least = 1 << 30;
        d.most = -(1 << 30);
        for (const uint32_t t : times) {
            if (t < from) continue;
            const long frame = walkStart + static_cast<long>(uint64_t{t - from} * kRate / 1000);
            const long onset = onsetNear(x, tpl, frame + inBlock) - inBlock;
            const long dev = onset - frame;
            if (std::getenv("SYNTH_TIMING_DEBUG") && d.notes < 5)
                std::printf("  t=%u frame=%ld onset=%ld first=%zu tpl0=%f x=%f size=%zu\n", t,
                            frame, onset, first, tpl[0], x[static_cast<size_t>(frame + inBlock)],
                            x.size());
            d.least = std::min(d.least, dev);
            d.most = std::max(d.most, dev);
            ++d.notes;
            // In the block of its frame: the block starts at or before the
            // frame and ends after it (blocks counted from the walk's start).
            const long blockStart = walkStart + (frame - walkStart) / 64 * 64;
            if (onset < blockStart || onset >= blockStart + 64) ++d.outsideBlock;
        }
        std::printf(
            "kwhost render --from %-7u %zu onsets: deviation %ld .. %ld frames, largest %ld;"
            " outside the block of their frame: %zu\n",
            from, d.notes, d.least, d.most, std::max(-d.least, d.most), d.outsideBlock);
    }

    // fluidsynth -F: its own start, its own template.
    runQuiet({"fluidsynth", "-ni", "-q", "-F", dir + "/fone.wav", "-r", std::to_string(kRate),
              kFont, single});
    size_t ffirst = 0;
    const std::vector<float> ftpl = templateOf(wavLeft(dir + "/fone.wav"), ffirst);
    runQuiet({"fluidsynth", "-ni", "-q", "-F", dir + "/fhats.wav", "-r", std::to_string(kRate),
              kFont, song});
    const std::vector<float> fx = wavLeft(dir + "/fhats.wav");
    long fl = 1 << 30, fm = -(1 << 30);
    for (const uint32_t t : times) {
        const long frame = static_cast<long>(uint64_t{t} * kRate / 1000);
        const long onset =
            onsetNear(fx, ftpl, frame + static_cast<long>(ffirst)) - static_cast<long>(ffirst);
        fl = std::min(fl, onset - frame);
        fm = std::max(fm, onset - frame);
    }
    std::printf("fluidsynth -F           %zu onsets: deviation %ld .. %ld frames, spread %ld\n",
                times.size(), fl, fm, fm - fl);

    // Speed and memory on real files.
    struct stat st {};
    const long fontKb = stat(kFont, &st) == 0 ? static_cast<long>(st.st_size / 1024) : 0;
    for (int i = 2; i < argc; ++i) {
        const std::string file = argv[i];
        Run best{0, 1e30, 0}, bestF{0, 1e30, 0};
        for (int rep = 0; rep < 3; ++rep) {
            Run a = runQuiet({kwhost, "render", file, "-o", dir + "/r.wav", "--tail", "0", "--rate",
                              std::to_string(kRate)});
            Run b = runQuiet({"fluidsynth", "-ni", "-q", "-F", dir + "/f.wav", "-r",
                              std::to_string(kRate), kFont, file});
            if (a.seconds < best.seconds) best = a;
            if (b.seconds < bestF.seconds) bestF = b;
        }
        const double audio = static_cast<double>(wavLeft(dir + "/r.wav").size()) / kRate;
        std::printf(
            "%s: %.1f s of audio; kwhost render %.3f s (%.0fx real time), fluidsynth -F "
            "%.3f s (%.0fx); ratio %.3f\n",
            file.c_str(), audio, best.seconds, audio / best.seconds, bestF.seconds,
            audio / bestF.seconds, best.seconds / bestF.seconds);
        std::printf(
            "  peak RSS: kwhost render %ld MB (%ld MB without the SoundFont's %ld MB), "
            "fluidsynth -F %ld MB\n",
            best.maxRssKb / 1024, (best.maxRssKb - fontKb) / 1024, fontKb / 1024,
            bestF.maxRssKb / 1024);
    }
    if (std::getenv("SYNTH_TIMING_DEBUG"))
        std::printf("kept %s\n", dir.c_str());
    else {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    return 0;
}
