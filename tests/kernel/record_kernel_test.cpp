// kwhost record on the real sequencer: the rtmidi plug-in plays a song to
// "Midi Through Port-0" while kwhost record records that port; the file read
// back holds the same messages in the same order, at their times within what
// the guest's clock allows.  Also an unknown port, and a recording stopped by
// a signal in mid-song; the metronome read back from the port; thru on to
// another port.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "host/record_support.h"
#include "kwos/midi_input.h"
#include "kwos/rtmidi.h"

using namespace kw::test;

namespace {

const std::string kKwhost = std::string(KW_BUILD_DIR) + "/bin/kwhost";
const std::string kThrough = "Midi Through Port-0";

// The guest's processor is emulated and shared: the sequencer stamps events
// exactly, but the player's sends come as late as the emulation lets them.
constexpr int kToleranceMs = 10;

class RecordSequencer : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *scratch = std::getenv("KWK_SCRATCH");
        dir = scratch && *scratch ? scratch : makeTempDir();
        song = writeTestSong(dir);
        played = songMessages(song);
        ASSERT_TRUE(played.read);
        out = dir + "/take.mid";
        std::remove(out.c_str());
    }

    std::unique_ptr<Background> startRecording() {
        auto r = std::make_unique<Background>(
            std::vector<std::string>{kKwhost, "record", out, "--source", "rtmidi", "--", kThrough},
            dir, "record");
        EXPECT_TRUE(r->awaitOutput("recording")) << r->err();
        return r;
    }

    std::string dir, song, out;
    SongMessages played;
};

TEST_F(RecordSequencer, SongPlayedToMidiThroughComesBack) {
    auto recorder = startRecording();
    EXPECT_NE(recorder->out().find("recording   from 14:0 Midi Through Port-0 into " + out),
              std::string::npos)
        << recorder->out();
    RunResult p = run({kKwhost, "play", song, "--player", "rtmidi", "--", kThrough});
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.format, 1);
    EXPECT_EQ(recorded.division, 500);
    const size_t expectedCount = 64 + played.messages.size();
    Comparison c = compare(played, recorded, played.messages.size(), kToleranceMs);
    EXPECT_EQ(recorded.messages.size(), expectedCount);
    EXPECT_EQ(c.matching, expectedCount);
    std::printf(
        "timing: %zu song messages; relative to the first: largest difference %d ms; "
        "from the median (%+d ms): largest %d ms, mean %.2f ms, %zu within %d ms\n",
        c.timed, c.maxFromFirstMs, c.offsetMs, c.maxMs, c.meanMs, c.within, kToleranceMs);
    EXPECT_GE(c.within * 2, c.timed);
    std::string text = recorder->out();
    EXPECT_NE(text.find("recorded    " + std::to_string(expectedCount) +
                        " messages (1 SysEx), 0 bytes dropped"),
              std::string::npos)
        << text;
}

// The metronome through the rtmidi player into "Midi Through Port-0", read
// back from that port: after a bar of count-in, the clicks fall on the
// file's beats (240 bpm: 500 ticks, 250 ms), beat 1 a high click.
TEST_F(RecordSequencer, MetronomeClicksComeBackOnTheBeats) {
    RunResult r = run({kKwhost, "record", out, "--metronome", "--count-in", "1", "--tempo", "240",
                       "--seconds", "2.1", "--click", "rtmidi", "--", kThrough, "--source",
                       "rtmidi", "--", kThrough});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    MIDISong take{};
    const std::string image = readFile(out);
    ASSERT_LE(MIDIParse(reinterpret_cast<const uint8_t *>(image.data()),
                        static_cast<uint32_t>(image.size()), &take),
              0);
    MIDISort(&take);
    std::vector<std::pair<uint32_t, uint8_t>> clicks;  // tick, key
    for (const MIDIEvent *e = take.first; e; e = e->next)
        if (e->status == 0x99 && e->length == 2 && e->data[1] > 0)
            clicks.push_back({e->mTime, e->data[0]});
    MIDIDrop(&take);
    // Four count-in clicks at time 0, then one each 250 ms for 2.1 s.
    ASSERT_GE(clicks.size(), 4u + 8u) << r.out;
    int largest = 0, within = 0;
    std::vector<int> diffs;
    for (size_t i = 4; i < clicks.size(); ++i) {
        const size_t beat = i - 4;
        EXPECT_EQ(clicks[i].second, beat % 4 == 0 ? 76 : 77) << beat;
        const int d = (static_cast<int>(clicks[i].first) - static_cast<int>(500 * beat)) / 2;
        diffs.push_back(d);
        largest = std::max(largest, std::abs(d));
        if (std::abs(d) <= kToleranceMs) ++within;
    }
    std::nth_element(diffs.begin(), diffs.begin() + static_cast<long>(diffs.size() / 2),
                     diffs.end());
    std::printf("clicks: %zu from their beats: median %+d ms, largest %d ms, %d within %d ms\n",
                diffs.size(), diffs[diffs.size() / 2], largest, within, kToleranceMs);
    EXPECT_LE(std::abs(diffs[diffs.size() / 2]), kToleranceMs);
    EXPECT_GE(within * 2, static_cast<int>(diffs.size()));
}

// Thru from "Midi Through Port-0" on to "VirMIDI 0-0" on channel 3, read from
// its raw MIDI device: every message of the song comes out, moved; kwhost
// says how long thru took from reading to sending.
TEST_F(RecordSequencer, ThruSendsTheSongOnToAnotherPort) {
    int fd = open("/dev/snd/midiC0D0", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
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
    auto recorder = std::make_unique<Background>(
        std::vector<std::string>{kKwhost, "record", out, "--thru", "rtmidi", "--", "VirMIDI 0-0",
                                 "--thru-channel", "3", "--source", "rtmidi", "--", kThrough},
        dir, "thru");
    ASSERT_TRUE(recorder->awaitOutput("Ctrl-C ends the recording")) << recorder->err();
    RunResult p = run({kKwhost, "play", song, "--player", "rtmidi", "--", kThrough});
    ASSERT_EQ(p.status, 0) << p.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();
    done.store(true);
    reader.join();
    close(fd);

    // The raw MIDI device may use running status: read back as whole messages.
    std::vector<std::vector<uint8_t>> got;
    uint8_t running = 0;
    for (size_t i = 0; i < received.size();) {
        uint8_t status = received[i];
        if (status == 0xF0) {
            size_t end = i;
            while (end < received.size() && received[end] != 0xF7) ++end;
            got.emplace_back(
                received.begin() + static_cast<long>(i),
                received.begin() + static_cast<long>(std::min(end + 1, received.size())));
            i = end + 1;
            continue;
        }
        if (status < 0x80) {
            status = running;
        } else {
            running = status;
            ++i;
        }
        const size_t data = (status & 0xE0) == 0xC0 ? 1 : 2;
        std::vector<uint8_t> m = {status};
        for (size_t k = 0; k < data && i < received.size(); ++k) m.push_back(received[i++]);
        got.push_back(m);
    }
    std::vector<std::vector<uint8_t>> expected;
    auto moved = [](std::vector<uint8_t> m) {
        if (m[0] >= 0x80 && m[0] < 0xF0) m[0] = static_cast<uint8_t>((m[0] & 0xF0) | 2);
        return m;
    };
    for (auto &m : controllerReset()) expected.push_back(moved(m));
    for (const TimedMessage &m : played.messages) expected.push_back(moved(m.bytes));
    for (auto &m : controllerReset()) expected.push_back(moved(m));
    // A note off may come out as a note on of velocity 0 (the sequencer's own encoding).
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        std::vector<uint8_t> want = expected[i];
        if ((want[0] & 0xF0) == 0x80 && (got[i][0] & 0xF0) == 0x90 && got[i].size() == 3 &&
            got[i][2] == 0)
            want = got[i];
        EXPECT_EQ(got[i], want) << i;
    }
    const std::string text = recorder->out();
    const size_t at = text.rfind("thru        ");
    ASSERT_NE(at, std::string::npos) << text;
    std::printf("%s\n", text.substr(at, text.find('\n', at) - at).c_str());
}

TEST_F(RecordSequencer, UnknownPortIsRefusedAndNothingIsWritten) {
    RunResult r = run({kKwhost, "record", out, "--source", "rtmidi", "--", "No Such Port"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("kwhost: No Such Port: no sequencer port of that name to record from"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(readFile(out).empty());
}

TEST_F(RecordSequencer, SignalInMidSongStillLeavesAValidFile) {
    auto recorder = startRecording();
    Background player({kKwhost, "play", song, "--player", "rtmidi", "--", kThrough}, dir, "play");
    ASSERT_TRUE(player.awaitOutput("playing"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(recorder->signalAndWait(SIGTERM), 0) << recorder->err();
    player.wait();

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    EXPECT_EQ(recorded.flags, 0u);
    EXPECT_GT(recorded.messages.size(), 32u);
    EXPECT_LT(recorded.messages.size(), 64 + played.messages.size());
    EXPECT_EQ(compare(played, recorded, 0, kToleranceMs).matching, recorded.messages.size());
}

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t classNumber(const char *name) {
    kwos_rtmidi_class_info classes[8];
    if (kwos_rtmidi_class_list(8, classes) != 0) return 0;
    for (const auto &c : classes)
        if (std::strcmp(c.name, name) == 0) return c.number;
    return 0;
}

uint32_t instanceNamed(const char *name) {
    uint32_t count = 0;
    if (kwos_rtmidi_instance_count(&count) != 0) return 0;
    std::vector<kwos_rtmidi_instance_info> all(count);
    if (kwos_rtmidi_instance_list(count, all.data()) != 0) return 0;
    for (const auto &i : all)
        if (std::strcmp(i.name, name) == 0) return i.number;
    return 0;
}

struct Spread {
    double meanUs = 0, sdUs = 0, minUs = 0, maxUs = 0;
};

Spread spreadOf(const std::vector<double> &v) {
    Spread s;
    s.minUs = *std::min_element(v.begin(), v.end());
    s.maxUs = *std::max_element(v.begin(), v.end());
    for (double x : v) s.meanUs += x;
    s.meanUs /= static_cast<double>(v.size());
    for (double x : v) s.sdUs += (x - s.meanUs) * (x - s.meanUs);
    s.sdUs = std::sqrt(s.sdUs / static_cast<double>(v.size()));
    return s;
}

// The input service itself: notes sent through the sequencer at known times
// come back in order, each read with one note and its time.  The times are
// shown beside the moments the test's reading thread got the notes.  With
// `heldUpMs`, the reader starts that late: the sequencer's stamps still give
// the times the notes arrived.
class SequencerInput : public ::testing::TestWithParam<int> {};

TEST_P(SequencerInput, ReadsEachNoteInOrderWithItsTime) {
    const int heldUpMs = GetParam();
    int32_t handle = -1;
    ASSERT_EQ(kwos_midi_input_open_sequencer(kThrough.c_str(), &handle), 0);
    char source[KWOS_MIDI_INPUT_NAME_SIZE];
    ASSERT_EQ(kwos_midi_input_source(handle, source), 0);
    EXPECT_STREQ(source, "14:0 Midi Through Port-0");

    uint32_t own = 0;
    const uint32_t through = instanceNamed(kThrough.c_str());
    ASSERT_NE(through, 0u);
    ASSERT_EQ(kwos_rtmidi_create(classNumber("Application"), &own, "KW record test"), 0u);
    ASSERT_EQ(kwos_rtmidi_enable(through, 1), 0u);
    ASSERT_EQ(kwos_rtmidi_add_link(own, through, 0), 0u);

    constexpr int kNotes = 100;
    // Each send is bracketed by the clock before and after it: the sequencer
    // stamps the note inside that window, however long the guest's sending
    // thread is held up by a busy host between reading the clock and sending.
    std::vector<uint64_t> sent(kNotes), sentAfter(kNotes), stamped, read;
    std::thread sender([&] {
        const uint64_t start = monotonicUs() + 20000;
        for (int i = 0; i < kNotes; ++i) {
            const uint64_t due = start + static_cast<uint64_t>(i) * 7000u;
            timespec ts{static_cast<time_t>(due / 1000000u),
                        static_cast<long>(due % 1000000u) * 1000};
            while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
            }
            kwos_rtmidi_message m{own, 0, 0, {0x90, static_cast<uint8_t>(i), 100, 0}};
            sent[static_cast<size_t>(i)] = monotonicUs();
            kwos_rtmidi_send(&m, 1);
            sentAfter[static_cast<size_t>(i)] = monotonicUs();
        }
    });
    std::string bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(heldUpMs));
    while (stamped.size() < kNotes) {
        uint8_t b[64];
        kwos_midi_input_piece piece{};
        int32_t rc = kwos_midi_input_read(handle, b, sizeof b, 2000, &piece);
        if (rc != 0 || piece.count == 0) break;
        read.push_back(monotonicUs());
        stamped.push_back(piece.time_us);
        bytes.append(reinterpret_cast<char *>(b), piece.count);
    }
    sender.join();
    kwos_rtmidi_remove_link(own, through, 0);
    kwos_rtmidi_disable(through, 1);
    kwos_rtmidi_delete(own);
    kwos_midi_input_close(handle);

    ASSERT_EQ(stamped.size(), static_cast<size_t>(kNotes));
    std::string expected;
    for (int i = 0; i < kNotes; ++i) expected += {'\x90', static_cast<char>(i), 100};
    EXPECT_EQ(bytes, expected);
    // Each message's time from the first, against its send's time from the first.
    std::vector<double> byStamp, byReader;
    double outsideUs = 0;  // how far a stamp falls outside its send's window
    for (size_t i = 1; i < sent.size(); ++i) {
        const double send = static_cast<double>(sent[i] - sent[0]);
        const double stamp = static_cast<double>(stamped[i] - stamped[0]);
        byStamp.push_back(stamp - send);
        byReader.push_back(static_cast<double>(read[i] - read[0]) - send);
        EXPECT_GE(stamped[i], stamped[i - 1]);
        const double earliest = static_cast<double>(sent[i]) - static_cast<double>(sentAfter[0]);
        const double latest = static_cast<double>(sentAfter[i]) - static_cast<double>(sent[0]);
        outsideUs = std::max({outsideUs, earliest - stamp, stamp - latest});
    }
    Spread a = spreadOf(byStamp), b = spreadOf(byReader);
    std::printf(
        "timing (reader held up %d ms): input times - sends: mean %+.0f us, sd %.0f us, "
        "%+.0f..%+.0f us; "
        "reading thread - sends: mean %+.0f us, sd %.0f us, %+.0f..%+.0f us\n",
        heldUpMs, a.meanUs, a.sdUs, a.minUs, a.maxUs, b.meanUs, b.sdUs, b.minUs, b.maxUs);
    std::printf("largest distance of a stamp outside its send's window: %.0f us\n", outsideUs);
    EXPECT_LE(outsideUs, kToleranceMs * 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Reader, SequencerInput, ::testing::Values(0, 300));

}  // namespace

namespace {

// Nobody reads kwhost record's monitor while 3,000 notes come through the
// sequencer 1 ms apart: every note is in the file at the time the sequencer
// stamped it, or the input's overrun is reported with exit status 1.
TEST_F(RecordSequencer, AStalledMonitorLosesNoNoteOrSaysSo) {
    StalledOutput recorder({kKwhost, "record", out, "--source", "rtmidi", "--", kThrough}, dir,
                           "stalled");
    ASSERT_TRUE(recorder.readUntil("Ctrl-C ends the recording\n")) << recorder.err();

    uint32_t own = 0;
    const uint32_t through = instanceNamed(kThrough.c_str());
    ASSERT_NE(through, 0u);
    ASSERT_EQ(kwos_rtmidi_create(classNumber("Application"), &own, "KW stall test"), 0u);
    ASSERT_EQ(kwos_rtmidi_enable(through, 1), 0u);
    ASSERT_EQ(kwos_rtmidi_add_link(own, through, 0), 0u);
    constexpr int kNotes = 3000;
    SongMessages sent;
    const uint64_t start = monotonicUs() + 20000;
    for (int i = 0; i < kNotes; ++i) {
        const uint64_t due = start + static_cast<uint64_t>(i) * 1000u;
        timespec ts{static_cast<time_t>(due / 1000000u), static_cast<long>(due % 1000000u) * 1000};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
        }
        const uint8_t key = static_cast<uint8_t>(i % 128),
                      velocity = static_cast<uint8_t>(1 + i % 127);
        kwos_rtmidi_message m{own, 0, 0, {0x90, key, velocity, 0}};
        const uint64_t at = monotonicUs();
        kwos_rtmidi_send(&m, 1);
        sent.messages.push_back(
            {static_cast<uint32_t>((at - start) / 1000), {0x90, key, velocity}});
    }
    kwos_rtmidi_remove_link(own, through, 0);
    kwos_rtmidi_disable(through, 1);
    kwos_rtmidi_delete(own);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int status = recorder.signalAndWait(SIGINT);
    const std::string &text = recorder.text;

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    if (status == 1 && text.find("input overrun") != std::string::npos) {
        std::printf("stalled monitor: %zu of %d notes, the overrun reported: %s\n",
                    recorded.messages.size(), kNotes, recorder.err().c_str());
        EXPECT_LT(recorded.messages.size(), static_cast<size_t>(kNotes));
        return;
    }
    EXPECT_EQ(status, 0) << recorder.err();
    ASSERT_EQ(recorded.messages.size(), static_cast<size_t>(kNotes))
        << text.substr(text.size() > 1000 ? text.size() - 1000 : 0);
    size_t same = 0, within = 0;
    int largest = 0;
    for (size_t i = 0; i < sent.messages.size(); ++i) {
        same += recorded.messages[i].bytes == sent.messages[i].bytes;
        const int want = static_cast<int>(sent.messages[i].ms - sent.messages[0].ms);
        const int have = static_cast<int>(recorded.messages[i].ms - recorded.messages[0].ms);
        largest = std::max(largest, std::abs(have - want));
        within += std::abs(have - want) <= kToleranceMs;
    }
    EXPECT_EQ(same, static_cast<size_t>(kNotes));
    std::printf(
        "timing with the monitor stalled: %d notes, largest difference %d ms, %zu within %d ms\n",
        kNotes, largest, within, kToleranceMs);
    EXPECT_GE(within * 2, static_cast<size_t>(kNotes));
    EXPECT_NE(text.find("lines not shown: the output fell behind the input"), std::string::npos);
}

// 1 MiB of System Exclusive written as bytes into the virmidi device comes
// to the sequencer port "VirMIDI 0-0" as many events (snd-virmidi makes one
// of every 256 bytes); kwhost record joins them into the message as it was,
// byte for byte, ten times in a row, each followed by a note.  The bytes are
// written as fast as the device takes them, from the moment kwhost says how
// the recording ends: nothing holds a virmidi writer back when the
// sequencer's queue for the recorder is full (2,000 cells, about 46 KB), so
// the recorder must be reading by then.  When it was not yet, the first
// message overflowed that queue every time, and snd-virmidi, whose delivery
// failed, left the rest of the bytes unsent until the next write.
TEST_F(RecordSequencer, AMebibyteOfSystemExclusiveThroughVirmidiComesBackWhole) {
    constexpr int kRounds = 10;
    auto systemExclusive = [](uint32_t size) {
        std::vector<uint8_t> m = {0xF0};
        for (uint32_t i = 0; i < size; ++i)
            m.push_back(static_cast<uint8_t>((i * 5 + i / 256) & 0x7F));
        m.push_back(0xF7);
        return m;
    };
    // First a message of 6,000 bytes (more than the sequencer's default
    // queue of 200 cells holds), then the ten of 1 MiB; behind each a note,
    // key 59 and then 60 on.
    const std::vector<uint8_t> first = systemExclusive(5998), message = systemExclusive(1u << 20);
    auto recorder = std::make_unique<Background>(
        std::vector<std::string>{kKwhost, "record", out, "--source", "rtmidi", "--", "VirMIDI 0-0"},
        dir, "record");
    ASSERT_TRUE(recorder->awaitOutput("Ctrl-C ends the recording")) << recorder->err();
    const int device = open("/dev/snd/midiC0D0", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(device, 0);
    auto send = [&](const std::vector<uint8_t> &bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n =
                write(device, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    };
    // One after the other: each message and the note behind it are shown
    // before the next is sent.
    std::vector<double> took;
    for (int round = -1; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        send(round < 0 ? first : message);
        send({0x90, static_cast<uint8_t>(60 + round), 99});
        ASSERT_TRUE(recorder->awaitOutput("(" + std::to_string(60 + round) + ") velocity 99"))
            << "round " << round << ": " << recorder->out() << recorder->err()
            << readFile("/proc/asound/seq/clients");
        if (round >= 0)
            took.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::string rounds;
    for (double t : took) rounds += (rounds.empty() ? "" : " ") + std::to_string(t).substr(0, 4);
    std::printf("sysex: 1 MiB written and shown, each round in s: %s\n", rounds.c_str());
    close(device);
    // The sequencer's account of our input queue: how full it got.
    const std::string clients = readFile("/proc/asound/seq/clients");
    const size_t pool = clients.find("Input pool", clients.find("\"KW MIDI\""));
    if (pool != std::string::npos) {
        auto figure = [&](const char *name) {
            const size_t at = clients.find(name, pool);
            return at == std::string::npos
                       ? std::string("?")
                       : clients.substr(clients.find(':', at) + 2,
                                        clients.find('\n', at) - clients.find(':', at) - 2);
        };
        std::printf(
            "sysex: the sequencer's queue for the recorder: %s of %s cells at most, "
            "%s events refused\n",
            figure("Peak cells in use").c_str(), figure("Pool size").c_str(),
            figure("Alloc failures").c_str());
    }
    EXPECT_EQ(recorder->signalAndWait(SIGINT), 0) << recorder->err();
    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    const std::string text = recorder->out();
    ASSERT_EQ(recorded.messages.size(), 2u * (kRounds + 1)) << text.substr(0, 3000);
    EXPECT_TRUE(recorded.messages[0].bytes == first)
        << "the message of 6,000 bytes came back with " << recorded.messages[0].bytes.size();
    EXPECT_EQ(recorded.messages[1].bytes, (std::vector<uint8_t>{0x90, 59, 99}));
    std::printf("sysex: the message of %zu bytes came back %s, the note behind it %s\n",
                first.size(), recorded.messages[0].bytes == first ? "byte for byte" : "damaged",
                recorded.messages[1].bytes == std::vector<uint8_t>{0x90, 59, 99} ? "too" : "not");
    int whole = 0;
    for (int round = 0; round < kRounds; ++round) {
        const size_t at = 2 * static_cast<size_t>(round + 1);
        const auto &sysex = recorded.messages[at].bytes;
        EXPECT_TRUE(sysex == message) << "round " << round << ": the message came back with "
                                      << sysex.size() << " bytes of " << message.size();
        whole += sysex == message;
        EXPECT_EQ(recorded.messages[at + 1].bytes,
                  (std::vector<uint8_t>{0x90, static_cast<uint8_t>(60 + round), 99}));
    }
    std::printf("sysex: %d of %d messages of 1 MiB came back byte for byte\n", whole, kRounds);
    EXPECT_NE(text.find("recorded    22 messages (11 SysEx), 0 bytes dropped, "), std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_EQ(text.find("input overrun"), std::string::npos) << text;
}

}  // namespace

namespace {

// Long System Exclusive messages through a real 8250 driver: the guest's PCI
// 16550 (QEMU's pci-serial) is fed from the host by serial_feeder.py, which
// sends ten messages, each followed by a note, when asked through the same
// UART.  kwhost record --source serial keeps every byte of them.
// The device is set to 115200 bit/s, the most its 1.8432 MHz clock gives.
// QEMU's UART takes the next bytes from the host only when its FIFO has
// room, so none is lost before the guest's driver: this shows that nothing is
// lost after it, in the tty buffer (whose overflow the driver counts and
// kwhost would report) or in kwhost.  The emulated processor takes about
// 27 KB/s through the UART (a 16-byte FIFO and an interrupt every 14 bytes),
// so a message of 1 MiB takes some 40 s: the stage sends ten of 66,536 data
// bytes (past 64 KiB, where recording used to stop) and
// KWK_SERIAL_SYSEX_BYTES=1048576 the ten of 1 MiB (about seven minutes; give
// KWK_CHECK_TIMEOUT room).
TEST(RecordSerial, LongSystemExclusiveThroughTheUartComesBackWhole) {
    const char *device = std::getenv("KWK_SERIAL_FEED");
    ASSERT_TRUE(device && *device) << "the guest has no UART fed from the host";
    const char *scratch = std::getenv("KWK_SCRATCH");
    const std::string dir = scratch && *scratch ? scratch : makeTempDir();
    const std::string out = dir + "/serial-take.mid";
    constexpr int kRounds = 10;
    const char *asked = std::getenv("KWK_SERIAL_SYSEX_BYTES");
    const uint32_t kSize =
        asked && *asked ? static_cast<uint32_t>(std::strtoul(asked, nullptr, 10)) : 66536u;
    ASSERT_GT(kSize, 0u);
    std::vector<uint8_t> message = {0xF0};
    for (uint32_t i = 0; i < kSize; ++i)
        message.push_back(static_cast<uint8_t>((i * 5 + i / 256) & 0x7F));
    message.push_back(0xF7);

    Background recorder(
        {kKwhost, "record", out, "--source", "serial", "--", std::string(device) + ":115200"}, dir,
        "serial-record");
    ASSERT_TRUE(recorder.awaitOutput("Ctrl-C ends the recording")) << recorder.err();
    const int fd = open(device, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string ask =
        "\nKWK-SYSEX " + std::to_string(kRounds) + " " + std::to_string(kSize) + "\n";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(write(fd, ask.data(), ask.size()), static_cast<ssize_t>(ask.size()));
    close(fd);
    std::vector<double> at;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(recorder.awaitOutput("(" + std::to_string(60 + round) + ") velocity 99"))
            << "round " << round << ": " << recorder.out() << recorder.err();
        at.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_EQ(recorder.signalAndWait(SIGINT), 0) << recorder.err();
    std::string rounds;
    for (size_t i = 0; i < at.size(); ++i)
        rounds += (rounds.empty() ? "" : " ") +
                  std::to_string(at[i] - (i ? at[i - 1] : 0.0)).substr(0, 4);
    std::printf("serial sysex: %u data bytes a message; each round in s: %s; %.1f KB/s\n", kSize,
                rounds.c_str(), kRounds * (kSize + 5) / 1000.0 / at.back());

    SongMessages recorded = songMessages(out);
    ASSERT_TRUE(recorded.read);
    const std::string text = recorder.out();
    ASSERT_EQ(recorded.messages.size(), 2u * kRounds) << text.substr(0, 3000);
    int whole = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto &sysex = recorded.messages[2 * static_cast<size_t>(round)].bytes;
        EXPECT_TRUE(sysex == message) << "round " << round << ": the message came back with "
                                      << sysex.size() << " bytes of " << message.size();
        whole += sysex == message;
        EXPECT_EQ(recorded.messages[2 * static_cast<size_t>(round) + 1].bytes,
                  (std::vector<uint8_t>{0x90, static_cast<uint8_t>(60 + round), 99}));
    }
    std::printf("serial sysex: %d of %d messages of %zu bytes came back byte for byte\n", whole,
                kRounds, message.size());
    EXPECT_NE(text.find("recorded    20 messages (10 SysEx), 0 bytes dropped, "), std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
    EXPECT_EQ(text.find("input overrun"), std::string::npos) << text;
}

}  // namespace
