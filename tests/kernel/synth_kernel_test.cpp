// The synth player on a real ALSA PCM: snd-aloop's playback side
// hw:Loopback,0 while arecord captures hw:Loopback,1.  The capture holds the
// sound of the offline render of the same song (`kwhost render`), no
// underrun happens over a 15 s song, and PlayPos ends within one period of
// the song's end.
//
// The guest's processor is emulated: a busy host can run it far slower than
// usual, or not at all for a while.  A watch thread above every other thread
// of the guest sees both, and a playback during which the guest stood still
// for longer than 200 ms, or ran below a third of its own speed, proves
// nothing about the player: it is played again (see kPlays).
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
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
// A play counts when the guest never stood still for longer than this and
// never ran below this share of its own speed; else it is played again, this
// many times in all.
constexpr double kSteadyGapMs = 200;
constexpr double kSteadySpeed = 1.0 / 3;
constexpr int kPlays = 4;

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

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The time a fixed piece of work takes.
double probeMs() {
    static std::atomic<uint32_t> sink{0};
    const auto t = Clock::now();
    uint32_t x = 1;
    for (int i = 0; i < 20000; ++i) x = x * 1664525u + 1013904223u;
    sink.store(x);
    return msSince(t);
}

// How the guest ran while it was watched (a play and its capture).  A thread at the top real-time
// priority (above the player's) wakes every 10 ms: the largest gap between two
// wakings is the longest time the host left the guest standing, and the time
// the probe takes, against its time before the playing, the guest's speed
// (the median of each 250 ms, the slowest of those).
class GuestWatch {
  public:
    GuestWatch() {
        std::vector<double> quiet;
        for (int i = 0; i < 50; ++i) quiet.push_back(probeMs());
        usualMs_ = *std::min_element(quiet.begin(), quiet.end());
        thread_ = std::thread([this] { run(); });
    }
    ~GuestWatch() { stop(); }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    // After stop().
    double largestGapMs() const { return largestGapMs_; }
    double slowestSpeed() const { return slowestSpeed_; }
    bool realTime() const { return realTime_; }

  private:
    void run() {
        sched_param param{};
        param.sched_priority = sched_get_priority_max(SCHED_FIFO);
        realTime_ = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        std::vector<double> window;
        auto last = Clock::now();
        while (!done_.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const auto now = Clock::now();
            largestGapMs_ = std::max(
                largestGapMs_, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            window.push_back(probeMs());
            if (window.size() == 25) {
                std::nth_element(window.begin(), window.begin() + 12, window.end());
                slowestSpeed_ = std::min(slowestSpeed_, usualMs_ / std::max(window[12], 1e-6));
                window.clear();
            }
        }
    }
    std::atomic<bool> done_{false};
    double usualMs_ = 0, largestGapMs_ = 0, slowestSpeed_ = 1e9;
    bool realTime_ = false;
    std::thread thread_;
};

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
    const double periodMs = period * 1000.0 / kRate;

    ReadySong ready(readFileBytes(song), 0);
    const uint32_t endMs = ready.song.last->rTime;
    const std::string capture = scratch + "/capture.raw";
    std::string after;
    int32_t pos = 0;
    bool fair = false;
    for (int round = 1; round <= kPlays && !fair; ++round) {
        // The capture runs from after the SoundFont's loading until it is
        // ended; a buffer of 2 s so that the slow processor loses nothing.
        // The watch covers the whole capture.
        GuestWatch watch;
        const pid_t recorder =
            spawn({"arecord", "-q", "-D", "hw:Loopback,1,0", "-f", "S16_LE", "-c", "2", "-r",
                   std::to_string(kRate), "-t", "raw", "-B", "2000000", capture});
        usleep(500000);
        ASSERT_EQ(m.start(&ready.song, 0), 0);
        while (m.isPlaying()) usleep(10000);
        pos = m.pos();
        after = info + initLength;
        usleep(500000);
        kill(recorder, SIGINT);
        waitFor(recorder);
        watch.stop();
        ASSERT_TRUE(watch.realTime()) << "the watch thread cannot run at real-time priority";
        fair = watch.largestGapMs() <= kSteadyGapMs && watch.slowestSpeed() >= kSteadySpeed;
        std::printf("%sPlayPos at the end: %d ms; the song: %u ms; a period: %u frames (%.1f ms)\n"
                    "play %d: the guest stood still for %.0f ms at most and ran at %.0f %% of its "
                    "speed at least%s\n",
                    after.c_str(), pos, endMs, period, periodMs, round, watch.largestGapMs(),
                    100 * watch.slowestSpeed(), fair ? "" : ": the host was too busy, again");
    }
    EXPECT_EQ(m.cleanup(), 0);
    ASSERT_TRUE(fair) << "in " << kPlays
                      << " plays the host never ran the guest steadily enough to judge the player";
    EXPECT_EQ(after, "      Underruns: 0\n");
    EXPECT_LE(std::abs(pos - static_cast<int32_t>(endMs)) * 1.0, periodMs + 1);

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
