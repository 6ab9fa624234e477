// The synth player on a real ALSA PCM: snd-aloop's playback side
// hw:Loopback,0 while arecord captures hw:Loopback,1.  The capture holds the
// sound of the offline render of the same song (`kwhost render`), no
// underrun happens over a 15 s song, and PlayPos ends within one period of
// the song's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "players/file_song.h"
#include "players/player_module.h"
#include "support/sound_font.h"

using namespace kw::test;

namespace {

// The emulated processor renders 48000 Hz at about 0.7 times real time;
// at 16000 Hz it keeps ahead.
constexpr uint32_t kRate = 16000;
// The capture must match the render this closely (normalised correlation).
constexpr double kThreshold = 0.95;

std::vector<int16_t> samplesOf(const std::vector<uint8_t> &bytes, size_t skip) {
    std::vector<int16_t> out((bytes.size() - std::min(skip, bytes.size())) / 2);
    std::memcpy(out.data(), bytes.data() + skip, out.size() * 2);
    return out;
}

// Left channel as doubles.
std::vector<double> left(const std::vector<int16_t> &s) {
    std::vector<double> out(s.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) out[i] = s[2 * i] / 32768.0;
    return out;
}

size_t firstSound(const std::vector<double> &x) {
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > 0.005) return i;
    return x.size();
}

double correlation(const std::vector<double> &a, const std::vector<double> &b, long lag,
                   size_t from, size_t count) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < from + count; ++i) {
        const long j = static_cast<long>(i) + lag;
        if (i >= a.size() || j < 0 || static_cast<size_t>(j) >= b.size()) break;
        ab += a[i] * b[static_cast<size_t>(j)];
        aa += a[i] * a[i];
        bb += b[static_cast<size_t>(j)] * b[static_cast<size_t>(j)];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

pid_t spawn(const std::vector<std::string> &argv) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(SynthLoopback, CaptureIsTheRenderWithoutUnderrunAndPositionEndsAtTheEnd) {
    const std::string scratch = std::getenv("KWK_SCRATCH") ? std::getenv("KWK_SCRATCH") : "/tmp";
    const std::string song = scratch + "/song15.mid";
    ASSERT_EQ(
        waitFor(spawn({"python3", std::string(KW_SOURCE_DIR) + "/tests/kernel/guest/make_song.py",
                       song, "15"})),
        0);
    // The reference: the same song rendered offline, with the same (small)
    // SoundFont, which the emulated processor loads in a moment.
    const std::string font = kw::test::testSoundFont();
    const std::string ref = scratch + "/ref.wav";
    ASSERT_EQ(waitFor(spawn({std::string(KW_BUILD_DIR) + "/bin/kwhost", "render", song, "-o", ref,
                             "--soundfont", font, "--tail", "0", "--rate", std::to_string(kRate)})),
              0);

    PlayerModule m("synth");
    ASSERT_TRUE(m.ok()) << m.error;
    // The emulated processor is slow: a buffer of a second.
    std::string device = "device=hw:Loopback,0,0", latency = "latency=1000",
                rate = "rate=" + std::to_string(kRate), soundFont = "soundfont=" + font;
    char *argv[] = {device.data(), latency.data(), rate.data(), soundFont.data(), nullptr};
    char info[1024] = "";
    ASSERT_EQ(m.init(argv, nullptr, info, sizeof info), 0) << info;
    std::printf("%s", info);
    unsigned period = 0;
    const char *p = std::strstr(info, "period ");
    ASSERT_TRUE(p && std::sscanf(p, "period %u", &period) == 1) << info;
    const size_t initLength = std::strlen(info);

    // The capture runs from after the SoundFont's loading until it is ended;
    // a buffer of 2 s so that the slow processor loses nothing.
    const std::string capture = scratch + "/capture.raw";
    const pid_t recorder =
        spawn({"arecord", "-q", "-D", "hw:Loopback,1,0", "-f", "S16_LE", "-c", "2", "-r",
               std::to_string(kRate), "-t", "raw", "-B", "2000000", capture});
    usleep(500000);

    ReadySong ready(readFileBytes(song), 0);
    const uint32_t endMs = ready.song.last->rTime;
    ASSERT_EQ(m.start(&ready.song, 0), 0);
    while (m.isPlaying()) usleep(10000);
    const int32_t pos = m.pos();
    const std::string after = info + initLength;
    EXPECT_EQ(m.cleanup(), 0);
    std::printf("%sPlayPos at the end: %d ms; the song: %u ms; a period: %u frames (%.1f ms)\n",
                after.c_str(), pos, endMs, period, period * 1000.0 / kRate);
    EXPECT_EQ(after, "      Underruns: 0\n");
    EXPECT_LE(std::abs(pos - static_cast<int32_t>(endMs)) * 1.0, period * 1000.0 / kRate + 1);

    usleep(500000);
    kill(recorder, SIGINT);
    waitFor(recorder);
    const auto captured = left(samplesOf(readFileBytes(capture), 0));
    const auto rendered = left(samplesOf(readFileBytes(ref), 44));
    const size_t a = firstSound(rendered), b = firstSound(captured);
    ASSERT_LT(a, rendered.size());
    ASSERT_LT(b, captured.size()) << "the capture is silent";
    // Coarse alignment at the first sound, then the best lag nearby over 5 s.
    const long coarse = static_cast<long>(b) - static_cast<long>(a);
    long best = coarse;
    double bestValue = -1;
    for (long lag = coarse - 256; lag <= coarse + 256; ++lag) {
        const double c = correlation(rendered, captured, lag, a, 5 * size_t{kRate});
        if (c > bestValue) bestValue = c, best = lag;
    }
    const size_t length = rendered.size() - a;
    const double whole = correlation(rendered, captured, best, a, length);
    std::printf(
        "capture %zu frames, render %zu; lag %ld frames; correlation %.4f (at least %.2f)\n",
        captured.size(), rendered.size(), best, whole, kThreshold);
    EXPECT_GT(whole, kThreshold);
}

}  // namespace
