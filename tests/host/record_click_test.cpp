// kwhost record with something playing, as a musician uses it: socat links
// pseudo-terminals, and what kwhost plays (the clicks, the song) goes through
// the serial player into one end while kwhost records the other, so the take
// shows where it sounded.  The metronome's clicks fall on the file's beats
// after the count-in; an overdub's take lands on the song's ticks through its
// tempo changes; thru sends every message on to another port, re-channelled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "kwmidi.h"
#include "paths.h"
#include "record_support.h"
#include "run_command.h"
#include "song_events.h"
#include "song_messages.h"

using namespace kw::test;

namespace {

// How far a time may lie from where it belongs.  A loaded machine that
// holds a player or the recorder up makes messages late, never early (on a
// busy 2-core machine half of them came a tick or more late, and the
// median with them); a time base set wrong moves every message.  So no
// message may come early by more than this, and the earliest, relative to
// where it belongs, must be within it.
constexpr double kToleranceMs = 2.0;

struct Event {
    uint32_t tick = 0, ms = 0;
    int16_t track = 0;
    uint8_t status = 0, type = 0;
    std::vector<uint8_t> data;
};

struct ReadBack {
    bool read = false;
    int16_t format = 0, numTracks = 0, division = 0;
    std::vector<Event> events;
    // The events of one track.
    std::vector<Event> track(int16_t t) const {
        std::vector<Event> out;
        for (const Event &e : events)
            if (e.track == t) out.push_back(e);
        return out;
    }
};

ReadBack readBack(const std::string &path) {
    ReadBack out;
    std::string image = readFile(path);
    MIDISong song{};
    if (image.empty() || MIDIParse(reinterpret_cast<const uint8_t *>(image.data()),
                                   static_cast<uint32_t>(image.size()), &song) > 1) {
        MIDIDrop(&song);
        return out;
    }
    out.read = true;
    out.format = song.format;
    out.numTracks = song.numTracks;
    out.division = song.division;
    MIDISort(&song);
    MIDITime(&song);
    for (const MIDIEvent *e = song.first; e; e = e->next)
        out.events.push_back({e->mTime, e->rTime, e->track, e->status, e->type,
                              std::vector<uint8_t>(e->data, e->data + e->length)});
    MIDIDrop(&song);
    return out;
}

bool isClick(const Event &e) {
    return e.status == 0x99 && e.data.size() == 2 && (e.data[0] == 76 || e.data[0] == 77) &&
           e.data[1] > 0;
}

// The differences (ms) of a set of times from where they belong: the
// median's size, and how many lie within the tolerance.
struct Spread {
    double medianMs = 0, largestMs = 0, earliestMs = 0;
    size_t within = 0, count = 0;
};
Spread spreadOf(std::vector<double> diffs) {
    Spread s;
    s.count = diffs.size();
    if (diffs.empty()) return s;
    s.earliestMs = diffs.front();
    for (double d : diffs) {
        s.largestMs = std::max(s.largestMs, std::abs(d));
        s.earliestMs = std::min(s.earliestMs, d);
        if (std::abs(d) <= kToleranceMs) ++s.within;
    }
    std::nth_element(diffs.begin(), diffs.begin() + static_cast<long>(diffs.size() / 2),
                     diffs.end());
    s.medianMs = diffs[diffs.size() / 2];
    return s;
}

// None came early, and the earliest came on time (see kToleranceMs).
void expectOnTime(const Spread &s) {
    EXPECT_GT(s.count, 0u);
    EXPECT_GE(s.earliestMs, -kToleranceMs);
    EXPECT_LE(s.earliestMs, kToleranceMs);
}

// A song at division 96: 100 bpm in 3/4, 150 bpm from measure 3 (tick 576);
// on every quarter a note on channel 1 (a different key each) and its end
// an eighth later, to tick 1440 (about 4.2 s).
std::string writeTempoSong(const std::string &dir) {
    MIDISong song{};
    song.format = 1;
    song.division = 96;
    MIDIInsertTrks(&song, 0, 2);
    auto add = [&](uint32_t tick, int16_t track, uint8_t status, std::vector<uint8_t> data,
                   uint8_t type = 0) {
        kw::test::appendEvent(song, tick, track, status, data, type);
    };
    add(0, 0, 0xFF, {0x09, 0x27, 0xC0}, 0x51);
    add(0, 0, 0xFF, {3, 2, 24, 8}, 0x58);
    add(576, 0, 0xFF, {0x06, 0x1A, 0x80}, 0x51);
    add(0, 1, 0xC0, {12});
    for (uint32_t t = 0, i = 0; t <= 1440; t += 96, ++i) {
        add(t, 1, 0x90, {static_cast<uint8_t>(48 + i), 100});
        add(t + 48, 1, 0x80, {static_cast<uint8_t>(48 + i), 0});
    }
    MIDISort(&song);
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    MIDIDrop(&song);
    std::string path = dir + "/tempo-song.mid";
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(image, 1, length, f);
    std::fclose(f);
    std::free(image);
    return path;
}

class RecordWithPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = makeTempDir();
        ASSERT_FALSE(dir.empty());
        pair = std::make_unique<PtyPair>(dir);
        ASSERT_TRUE(pair->ok()) << "socat did not link two pseudo-terminals: "
                                << pair->socat->err();
        out = dir + "/take.mid";
    }
    void TearDown() override {
        {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

    std::string dir, out;
    std::unique_ptr<PtyPair> pair;
};

// The take's notes, matched in order with the song's, and how far each
// lies from the song's in milliseconds (the output file's times).
Spread noteSpread(const std::vector<Event> &song, const std::vector<Event> &take, size_t &matched) {
    std::vector<Event> a, b;
    for (const Event &e : song)
        if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80) a.push_back(e);
    for (const Event &e : take)
        if ((e.status & 0xF0) == 0x90 || (e.status & 0xF0) == 0x80)
            if (e.status != 0x99) b.push_back(e);
    std::vector<double> diffs;
    matched = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i].status != b[i].status || a[i].data != b[i].data) break;
        ++matched;
        diffs.push_back(static_cast<double>(b[i].ms) - static_cast<double>(a[i].ms));
    }
    return spreadOf(diffs);
}

}  // namespace

// The clicks go out through the serial player into the pseudo-terminal that
// is recorded: after a bar of count-in, each falls on a beat of the file
// (3/4 at 240 bpm: 500 ticks, 250 ms), beat 1 a high click.
TEST_F(RecordWithPlayback, MetronomeClicksFallOnTheFilesBeatsAfterTheCountIn) {
    RunResult r = run(
        {kKwhost,   "record",  out,   "--source",         "serial", "--metronome",     "--count-in",
         "1",       "--tempo", "240", "--time-signature", "3/4",    "--seconds",       "2.1",
         "--click", "serial",  "--",  pair->a + ":31250", "--",     pair->b + ":31250"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("time 0 is the first beat after the count-in"), std::string::npos)
        << r.out;
    ReadBack take = readBack(out);
    ASSERT_TRUE(take.read);
    EXPECT_EQ(take.numTracks, 2);
    EXPECT_EQ(take.division, 500);
    std::vector<std::vector<uint8_t>> metas;
    for (const Event &e : take.track(0)) {
        std::vector<uint8_t> m = {e.type};
        m.insert(m.end(), e.data.begin(), e.data.end());
        metas.push_back(m);
    }
    EXPECT_EQ(metas,
              (std::vector<std::vector<uint8_t>>{{0x51, 0x03, 0xD0, 0x90}, {0x58, 3, 2, 24, 8}}));
    std::vector<Event> clicks;
    for (const Event &e : take.track(1))
        if (isClick(e)) clicks.push_back(e);
    // The count-in (3 clicks) came before time 0: stored at tick 0.  Then
    // the clicks of 2.1 s, one each 250 ms from time 0.
    ASSERT_GE(clicks.size(), 3u + 8u) << r.out;
    ASSERT_LE(clicks.size(), 3u + 9u) << r.out;
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clicks[i].tick, 0u) << i;
        EXPECT_EQ(clicks[i].data[0], i == 0 ? 76 : 77) << i;
    }
    std::vector<double> diffs;
    for (size_t i = 3; i < clicks.size(); ++i) {
        const size_t beat = i - 3;
        EXPECT_EQ(clicks[i].data[0], beat % 3 == 0 ? 76 : 77) << beat;
        // Half a millisecond a tick.
        diffs.push_back((static_cast<double>(clicks[i].tick) - 500.0 * beat) / 2);
    }
    Spread s = spreadOf(diffs);
    std::printf(
        "clicks from their beats: median %+.1f ms, earliest %+.1f ms, largest %.1f ms, %zu of %zu "
        "within %.0f ms\n",
        s.medianMs, s.earliestMs, s.largestMs, s.within, s.count, kToleranceMs);
    expectOnTime(s);
    EXPECT_NE(r.out.find("came before time 0, stored at time 0"), std::string::npos) << r.out;
}

// An overdub: the song goes out through the serial player, and what comes
// back is the take.  The file is the song with the take as its last track;
// each note of the take lands where the song has it, through the change of
// tempo, and the clicks fall on the song's beats.
TEST_F(RecordWithPlayback, AnOverdubsTakeLandsOnTheSongsTicks) {
    const std::string song = writeTempoSong(dir);
    RunResult r =
        run({kKwhost, "record", out, "--play", song, "--player", "serial", "--", pair->a + ":31250",
             "--metronome", "--count-in", "1", "--source", "serial", "--", pair->b + ":31250"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ReadBack original = readBack(song), take = readBack(out);
    ASSERT_TRUE(take.read);
    EXPECT_EQ(take.division, 96);
    ASSERT_EQ(take.numTracks, 3);
    // The song's own tracks are as they were.
    for (int16_t t = 0; t < 2; ++t) {
        const auto a = original.track(t), b = take.track(t);
        ASSERT_EQ(a.size(), b.size()) << t;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].tick, b[i].tick);
            EXPECT_EQ(a[i].data, b[i].data);
        }
    }
    const auto recorded = take.track(2);
    size_t matched = 0;
    Spread s = noteSpread(original.events, recorded, matched);
    EXPECT_EQ(matched, 32u);
    std::printf(
        "the take's notes from the song's: median %+.1f ms, earliest %+.1f ms, largest %.1f ms, "
        "%zu of %zu within %.0f ms\n",
        s.medianMs, s.earliestMs, s.largestMs, s.within, s.count, kToleranceMs);
    expectOnTime(s);

    // The clicks: the count-in's three at tick 0, then each beat of the song
    // (96 ticks) to its end, a high one at each measure's start (288).
    std::vector<Event> clicks;
    for (const Event &e : recorded)
        if (isClick(e)) clicks.push_back(e);
    ASSERT_EQ(clicks.size(), 3u + 16u);
    std::vector<double> diffs;
    for (size_t i = 3; i < clicks.size(); ++i) {
        const uint32_t beat = static_cast<uint32_t>(i - 3) * 96;
        EXPECT_EQ(clicks[i].data[0], beat % 288 == 0 ? 76 : 77) << i;
        // Milliseconds through the song's tempo map: the song's note at that beat.
        for (const Event &e : original.events)
            if (e.tick == beat && e.status == 0x90) {
                diffs.push_back(static_cast<double>(clicks[i].ms) - e.ms);
                break;
            }
    }
    Spread c = spreadOf(diffs);
    std::printf(
        "the clicks from the song's beats: median %+.1f ms, earliest %+.1f ms, largest %.1f ms\n",
        c.medianMs, c.earliestMs, c.largestMs);
    expectOnTime(c);
}

// --from and --take-only: the file holds the song's conductor track and the
// take, which starts at the position given.
TEST_F(RecordWithPlayback, TakeOnlyFromAPositionKeepsTheConductorTrack) {
    const std::string song = writeTempoSong(dir);
    RunResult r =
        run({kKwhost, "record", out, "--play", song, "--from", "3:1:0", "--take-only", "--player",
             "serial", "--", pair->a + ":31250", "--source", "serial", "--", pair->b + ":31250"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ReadBack original = readBack(song), take = readBack(out);
    ASSERT_TRUE(take.read);
    ASSERT_EQ(take.numTracks, 2);
    EXPECT_EQ(take.division, 96);
    const auto conductor = take.track(0), songConductor = original.track(0);
    ASSERT_EQ(conductor.size(), songConductor.size());
    for (size_t i = 0; i < conductor.size(); ++i) {
        EXPECT_EQ(conductor[i].tick, songConductor[i].tick);
        EXPECT_EQ(conductor[i].data, songConductor[i].data);
    }
    // The song's notes from measure 3 (tick 576) on, after the tempo change.
    std::vector<Event> fromThere;
    for (const Event &e : original.events)
        if (e.tick >= 576) fromThere.push_back(e);
    const auto recorded = take.track(1);
    size_t matched = 0;
    Spread s = noteSpread(fromThere, recorded, matched);
    EXPECT_EQ(matched, 20u);
    std::printf(
        "from 3:1:0: median %+.1f ms, earliest %+.1f ms, largest %.1f ms, %zu of %zu within "
        "%.0f ms\n",
        s.medianMs, s.earliestMs, s.largestMs, s.within, s.count, kToleranceMs);
    expectOnTime(s);
    // Nothing of the song before the position was played: the chase sends
    // the program change (at tick 576, time 0), no note.
    for (const Event &e : recorded) {
        if (e.status == 0xC0) {
            EXPECT_EQ(e.tick, 576u);
        }
    }
}

// Thru: every message recorded goes on through a second pair of
// pseudo-terminals, moved to channel 5; the figures of its delay are shown.
TEST_F(RecordWithPlayback, ThruSendsEveryMessageOnToAnotherChannel) {
    // A folder of its own for the second pair's links.
    ASSERT_EQ(mkdir((dir + "/thru").c_str(), 0700), 0);
    PtyPair second(dir + "/thru");
    ASSERT_TRUE(second.ok()) << second.socat->err();
    const std::string song = writeTestSong(dir);
    SongMessages played = songMessages(song);
    ASSERT_TRUE(played.read);

    // What comes out of the second pair, read as it comes.
    int fd = open(second.b.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::vector<uint8_t> received;
    std::thread reader([&] {
        uint8_t b[1024];
        while (!done.load()) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = read(fd, b, sizeof b);
            if (n > 0) received.insert(received.end(), b, b + n);
        }
    });
    Background recorder({kKwhost, "record", out, "--thru", "serial", "--", second.a + ":31250",
                         "--thru-channel", "5", "--source", "serial", "--", pair->b + ":31250"},
                        dir, "thru-record");
    ASSERT_TRUE(recorder.awaitOutput("Ctrl-C ends the recording")) << recorder.err();
    RunResult p = run({kKwhost, "play", song, "--player", "serial", "--", pair->a + ":31250"});
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(recorder.signalAndWait(SIGINT), 0) << recorder.err();
    done.store(true);
    reader.join();
    close(fd);

    // The reset, the song and the reset, channel messages on channel 5.
    std::vector<uint8_t> expected;
    auto append = [&](std::vector<uint8_t> m) {
        if (m[0] >= 0x80 && m[0] < 0xF0) m[0] = static_cast<uint8_t>((m[0] & 0xF0) | 4);
        expected.insert(expected.end(), m.begin(), m.end());
    };
    for (auto &m : controllerReset()) append(m);
    for (const TimedMessage &m : played.messages) append(m.bytes);
    for (auto &m : controllerReset()) append(m);
    EXPECT_EQ(received, expected) << received.size() << " bytes of " << expected.size();
    const std::string text = recorder.out();
    const size_t at = text.rfind("thru        ");
    ASSERT_NE(at, std::string::npos) << text;
    std::printf("%s\n", text.substr(at, text.find('\n', at) - at).c_str());
    EXPECT_NE(text.find("thru        " + std::to_string(64 + played.messages.size()) +
                        " messages sent on;"),
              std::string::npos)
        << text;
}
