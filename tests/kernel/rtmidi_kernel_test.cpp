// The rtmidi plug-in on the real ALSA sequencer of the kernel stage's guest:
// what it plays into "VirMIDI 0-n" is read back as bytes from
// /dev/snd/midiC0Dn, and real clients come and go around it.
#include <dirent.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel_support.h"
#include "kwos/rtmidi.h"
#include "linux/rtmidi_alsa_map.h"
#include "players/file_song.h"
#include "players/rtmidi_fixture.h"

namespace kw::kernel {
namespace {

using Clock = std::chrono::steady_clock;
using kw::test::Plugin;
using kw::test::ReadySong;
using kw::test::SmfTrack;

// Division 500 at 500,000 us per quarter: one tick is one millisecond.
std::vector<uint8_t> image(std::vector<SmfTrack> tracks) {
    // The added first track holds only the tempo, 0x07A120 = 500,000, so the tracks a test passes
    // in follow it in the image. Event times in those tracks can be read as milliseconds from the
    // start of the song.
    tracks.insert(tracks.begin(), SmfTrack{{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}});
    return kw::test::smfImage(1, 500, tracks);
}

long msSince(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Polls every 2 ms and returns false only if the plug-in is still playing once `ms` milliseconds
// have gone by. Playing is looked at before the clock, so a song found stopped counts as stopped
// even when the deadline has just passed.
bool waitUntilStopped(Plugin &p, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (p.isPlaying()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The kernel keeps one directory per thread under /proc/self/task, so counting the entries other
// than "." and ".." counts the threads of this process. The result is 0 if the directory cannot be
// opened.
int threadCount() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// Each test gets a freshly loaded plug-in and, whether it passed or not, ends with stop, cleanup
// and unload in that order, then a check that the sequencer shows no port of "KW MIDI". Tests that
// call cleanup themselves, or whose init failed, still go through the cleanup here, so it has to
// return 0 then too.
class RtmidiKernel : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(plugin.load(kw::test::rtmidiModule)); }
    void TearDown() override {
        if (plugin.loaded()) {
            plugin.stop();
            EXPECT_EQ(plugin.cleanup(), 0);
            plugin.unload();
        }
        EXPECT_EQ(portsOfClient("KW MIDI"), std::vector<std::string>{}) << sequencerClients();
    }
    // Leaves the plug-in's text in `info`, which the tests print when init fails and search for
    // the port list or the error message.
    int32_t init(std::vector<std::string> args) {
        return plugin.initWith(std::move(args), info, nullptr, 1024);
    }

    Plugin plugin;
    std::string info;
};

TEST_F(RtmidiKernel, PlaysIntoVirmidiFromMidSongWithTheChase) {
    // The reader is opened before the plug-in is set up, so that the controller reset at the start
    // of playback is caught as well.
    ByteReader rx("/dev/snd/midiC0D0");
    ASSERT_TRUE(rx.ok()) << "cannot open /dev/snd/midiC0D0";
    ASSERT_EQ(init({"VirMIDI 0-0"}), 0) << info;
    EXPECT_NE(info.find("      Port 1: VirMIDI 0-0\n"), std::string::npos) << info;

    // Playback starts at 200 ms, so the events before it must show up as state only: program 5,
    // the bend of 150 ms, and volume 90, which replaces the 100 set at 0 ms. Note 60 has begun and
    // ended by then and must not sound.
    ReadySong song(image({{
                              {0, {0xC0, 5}},
                              {0, {0xB0, 7, 100}},
                              {0, {0x90, 60, 100}},
                              {100, {0x80, 60, 0}},
                              {150, {0xE0, 0x00, 0x50}},
                              {160, {0xB0, 7, 90}},
                              {300, {0x90, 62, 90}},
                              {300, {0x90, 64, 90}},
                              {350, {0xB0, 10, 30}},
                              {500, {0x80, 62, 0}},
                              {500, {0x80, 64, 0}},
                          },
                          {{220, {0xC1, 9}}, {400, {0x91, 40, 70}}, {450, {0x81, 40, 0}}}}),
                   200);
    const auto t0 = Clock::now();
    ASSERT_TRUE(plugin.playToEnd(&song.song, 200));
    const long took = msSince(t0);

    const Messages chase = {{0xC0, 5}, {0xE0, 0x00, 0x50}, {0xB0, 7, 90}};
    // The two tracks merged by time: 220, 300, 300, 350, 400, 450, 500, 500 ms. Events at the same
    // time keep their order in the track.
    const Messages walk = {{0xC1, 9},      {0x90, 62, 90}, {0x90, 64, 90}, {0xB0, 10, 30},
                           {0x91, 40, 70}, {0x81, 40, 0},  {0x80, 62, 0},  {0x80, 64, 0}};
    const Messages got = decode(rx.collect());
    const Messages want = controllerReset() + chase + walk + controllerReset();
    EXPECT_EQ(got, want) << "got:\n" << listing(got) << "want:\n" << listing(want);
    // The start reset's pause and the 300 ms from the start to the last event.
    EXPECT_GE(took, 390) << "played in " << took << " ms";
}

TEST_F(RtmidiKernel, TwoOutputsTakeTheEventsOfTheirPorts) {
    ByteReader rx0("/dev/snd/midiC0D0"), rx1("/dev/snd/midiC0D1");
    ASSERT_TRUE(rx0.ok() && rx1.ok());
    ASSERT_EQ(init({"VirMIDI 0-0", "VirMIDI 0-1"}), 0) << info;
    EXPECT_NE(info.find("      Port 1: VirMIDI 0-0\n      Port 2: VirMIDI 0-1\n"),
              std::string::npos)
        << info;

    // A port prefix before a track's events gives them its port; ports count
    // modulo the number of outputs, and events without a port go to the first.
    auto track = [](uint8_t port, uint8_t key) {
        return SmfTrack{
            {0, {0xFF, 0x21, 0x01, port}}, {10, {0x90, key, 100}}, {60, {0x80, key, 0}}};
    };
    // With two outputs, port 2 gives 2 % 2 = 0, so key 62 joins key 60 on the first output. Key 63
    // has no port and goes there too, 10 ms later than the others. Only key 61 reaches the second
    // output.
    ReadySong song(image({track(0, 60),
                          track(1, 61),
                          track(2, 62),
                          {{20, {0x90, 63, 100}}, {70, {0x80, 63, 0}}}}),
                   0);
    ASSERT_TRUE(plugin.playToEnd(&song.song, 0));

    const Messages got0 = decode(rx0.collect()), got1 = decode(rx1.collect());
    const Messages want0 = controllerReset() +
                           Messages{{0x90, 60, 100}, {0x90, 62, 100}, {0x90, 63, 100},
                                    {0x80, 60, 0},   {0x80, 62, 0},   {0x80, 63, 0}} +
                           controllerReset();
    // The second output gets its own controller reset before and after, though just one track
    // plays into it.
    const Messages want1 =
        controllerReset() + Messages{{0x90, 61, 100}, {0x80, 61, 0}} + controllerReset();
    EXPECT_EQ(got0, want0) << "got:\n" << listing(got0) << "want:\n" << listing(want0);
    EXPECT_EQ(got1, want1) << "got:\n" << listing(got1) << "want:\n" << listing(want1);
}

TEST_F(RtmidiKernel, FortyNotesAtOneTimeAndSystemExclusive) {
    ByteReader rx("/dev/snd/midiC0D0");
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(init({"VirMIDI 0-0"}), 0) << info;
    SmfTrack t;
    Messages ons, offs;
    for (uint8_t k = 0; k < 40; ++k) {
        // Keys run from 40 to 79 and velocities from 1 to 40, so a lost or swapped note shows in
        // the comparison. Velocity starts at 1 because a note-on with velocity 0 means note-off.
        t.push_back({10, {0x90, uint8_t(40 + k), uint8_t(1 + k)}});
        ons.push_back({0x90, uint8_t(40 + k), uint8_t(1 + k)});
    }
    // The 0x05 is the file's length field, counting 7D 01 02 03 F7. It is not part of the message,
    // so the expected bytes below leave it out.
    t.push_back({50, {0xF0, 0x05, 0x7D, 0x01, 0x02, 0x03, 0xF7}});
    for (uint8_t k = 0; k < 40; ++k) {
        t.push_back({100, {0x80, uint8_t(40 + k), 0}});
        offs.push_back({0x80, uint8_t(40 + k), 0});
    }
    ReadySong song(image({t}), 0);
    ASSERT_TRUE(plugin.playToEnd(&song.song, 0));

    const Messages got = decode(rx.collect());
    const Messages want = controllerReset() + ons + Messages{{0xF0, 0x7D, 0x01, 0x02, 0x03, 0xF7}} +
                          offs + controllerReset();
    EXPECT_EQ(got, want) << "got:\n" << listing(got) << "want:\n" << listing(want);
}

// The bytes that come out of the raw MIDI device hw:0,N (the one behind
// "VirMIDI 0-N"), read on a thread of its own into an input buffer of 1 MiB:
// what the sender sends faster than this reader runs waits there.
class BigByteReader {
  public:
    // On any failure `in_` ends up null and no thread is started, which `ok()` reports. The thread
    // is started last, once the handle and its buffer are set up.
    explicit BigByteReader(const char *device) {
        if (snd_rawmidi_open(&in_, nullptr, device, SND_RAWMIDI_NONBLOCK) < 0) {
            in_ = nullptr;
            return;
        }
        snd_rawmidi_params_t *params;
        snd_rawmidi_params_alloca(&params);
        snd_rawmidi_params_current(in_, params);
        snd_rawmidi_params_set_buffer_size(in_, params, 1 << 20);
        if (snd_rawmidi_params(in_, params) < 0) {
            snd_rawmidi_close(in_);
            in_ = nullptr;
            return;
        }
        pollfd p{};
        snd_rawmidi_poll_descriptors(in_, &p, 1);
        (void)poll(&p, 1, 0);  // a virmidi device takes input once it is polled
        // `p` is captured by value because the constructor's local is gone while the thread runs,
        // and the lambda is mutable because poll writes into it.
        thread_ = std::thread([this, p]() mutable {
            uint8_t buffer[4096];
            while (!done_.load()) {
                // The 50 ms timeout brings the loop back to `done_` on a silent device, so
                // `stop()` does not wait for a byte that never comes.
                if (poll(&p, 1, 50) <= 0) continue;
                ssize_t n = snd_rawmidi_read(in_, buffer, sizeof buffer);
                if (n > 0) {
                    std::lock_guard hold(lock_);
                    bytes_.insert(bytes_.end(), buffer, buffer + n);
                }
            }
        });
    }
    ~BigByteReader() {
        // The thread must be joined before the handle is closed, since it polls and reads that
        // handle until it ends.
        stop();
        if (in_) snd_rawmidi_close(in_);
    }
    bool ok() const { return in_ != nullptr; }
    // The bytes once none has come for 700 ms.
    Bytes collect() {
        // No real size equals SIZE_MAX, so the first pass never ends the loop. Even a silent
        // device is watched for two passes, about 1.4 s.
        size_t seen = SIZE_MAX;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            std::lock_guard hold(lock_);
            // Leaving the loop also releases the lock. Joining with it held could hang, as the
            // thread may be waiting for it to append bytes.
            if (bytes_.size() == seen) break;
            seen = bytes_.size();
        }
        stop();
        return bytes_;
    }

  private:
    // Can be called twice, by `collect()` and then by the destructor: after the first join the
    // thread is no longer joinable. Nothing is read after `collect()`, so a reader serves for one
    // collection.
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    snd_rawmidi_t *in_ = nullptr;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    Bytes bytes_;
};

// A System Exclusive message of 1 MiB goes out whole: the sequencer carries
// it as many events, which the virmidi device gives back as one stream.
TEST_F(RtmidiKernel, AMebibyteOfSystemExclusiveGoesOutWhole) {
    BigByteReader rx("hw:0,0");
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(init({"VirMIDI 0-0"}), 0) << info;
    Bytes message = {0xF0};
    // The mask keeps each byte below 0x80, so none can be taken for a status byte. The i / 128
    // term shifts the pattern by one for each block of 128 (i = 0 gives 0, i = 128 gives 1), so a
    // lost or repeated block is noticed.
    for (uint32_t i = 0; i < (1u << 20); ++i)
        message.push_back(static_cast<uint8_t>((i * 7 + i / 128) & 0x7F));
    message.push_back(0xF7);
    // In the file: F0, the length of what follows as four 7-bit bytes, the data.
    const uint32_t n = static_cast<uint32_t>(message.size() - 1);
    // Here n is 1,048,577, the data plus the closing F7, which gives 80 C0 80 01. Four 7-bit bytes
    // hold lengths below 2^28.
    Bytes event = {0xF0, static_cast<uint8_t>(0x80 | (n >> 21)),
                   static_cast<uint8_t>(0x80 | ((n >> 14) & 0x7F)),
                   static_cast<uint8_t>(0x80 | ((n >> 7) & 0x7F)), static_cast<uint8_t>(n & 0x7F)};
    event.insert(event.end(), message.begin() + 1, message.end());
    SmfTrack t;
    t.push_back({10, event});
    // The note has the same time as the long message but follows it in the track, so it must come
    // out after the last byte of the message and not inside it.
    t.push_back({10, {0x90, 60, 99}});
    ReadySong song(image({t}), 0);
    ASSERT_TRUE(plugin.playToEnd(&song.song, 0));

    const Messages got = decode(rx.collect());
    const Messages want = controllerReset() + Messages{message, {0x90, 60, 99}} + controllerReset();
    // Fatal on a mismatch because `got[32]` is indexed next. The 32 messages before it are the
    // controller reset. The comparisons below use EXPECT_TRUE so that a failure does not print a
    // mebibyte of bytes.
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got[32] == message) << "the System Exclusive message came back with "
                                    << got[32].size() << " bytes of " << message.size();
    EXPECT_TRUE(got == want);
}

TEST_F(RtmidiKernel, APortNameHeldByAnotherClientIsSkipped) {
    SeqClient holder("KW name holder", "KWPlay 2");
    ASSERT_TRUE(holder.ok());
    uint32_t instance = 0;
    // Shows first that the name really is taken: creating a port under it directly is refused as a
    // duplicate.
    EXPECT_EQ(kwos_rtmidi_create(kw::os::alsa::applicationClass, &instance, "KWPlay 2"),
              KWOS_RTMIDI_E_DUPLICATE_NAME);

    ByteReader rx("/dev/snd/midiC0D0");
    ASSERT_TRUE(rx.ok());
    ASSERT_EQ(init({"VirMIDI 0-0"}), 0) << info;
    // The plug-in's init must not fail on the held name but move on to the next number, and the
    // short song then shows that this port carries notes.
    EXPECT_EQ(portsOfClient("KW MIDI"), std::vector<std::string>{"KWPlay 3"}) << sequencerClients();
    ReadySong song(image({{{0, {0x90, 60, 100}}, {20, {0x80, 60, 0}}}}), 0);
    ASSERT_TRUE(plugin.playToEnd(&song.song, 0));
    const Messages want =
        controllerReset() + Messages{{0x90, 60, 100}, {0x80, 60, 0}} + controllerReset();
    EXPECT_EQ(decode(rx.collect()), want);
}

// Notes every 50 ms for `ms` milliseconds.
ReadySong *steadySong(uint32_t ms) {
    SmfTrack t;
    // A note is added only if its whole 50 ms fit: 1200 gives 24 notes, the last released at 1190
    // ms. The caller owns the returned song.
    for (uint32_t at = 0; at + 50 <= ms; at += 50) {
        t.push_back({at, {0x90, 60, 100}});
        t.push_back({at + 40, {0x80, 60, 0}});
    }
    return new ReadySong(image({t}), 0);
}

TEST_F(RtmidiKernel, TheReceivingClientQuitsInMidSong) {
    auto receiver = std::make_unique<SeqClient>("KW quitting synth", "KW quitting synth port");
    ASSERT_TRUE(receiver->ok());
    ASSERT_EQ(init({"KW quitting synth port"}), 0) << info;
    std::unique_ptr<ReadySong> song(steadySong(1200));

    // Playback goes on to the end of the song after the receiver has gone.
    const auto t0 = Clock::now();
    // Started without waiting for the end, so that the receiver can quit at about 400 ms and the
    // plug-in be checked at about 600 ms, with half of the song still to come.
    ASSERT_EQ(plugin.start(&song->song, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    receiver->quit();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(plugin.isPlaying(), 1);
    // The limit of 20 s turns a playback that hangs on the missing receiver into a failure instead
    // of a test that never ends.
    ASSERT_TRUE(waitUntilStopped(plugin, 20000));
    EXPECT_GE(msSince(t0), 1200);
    EXPECT_EQ(plugin.stop(), 0);

    // Played again with the receiver gone, a stop in mid-song returns at once.
    ASSERT_EQ(plugin.start(&song->song, 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t1 = Clock::now();
    EXPECT_EQ(plugin.stop(), 0);
    EXPECT_LT(msSince(t1), 1000) << "PlayStop took " << msSince(t1) << " ms";
    EXPECT_EQ(plugin.isPlaying(), 0);

    // What was set up for the receiver is all taken down.
    EXPECT_EQ(plugin.cleanup(), 0);
    EXPECT_EQ(portsOfClient("KW MIDI"), std::vector<std::string>{}) << sequencerClients();
}

TEST_F(RtmidiKernel, TwentyPlaysInARowLeaveNoPortNorThread) {
    ByteReader rx("/dev/snd/midiC0D0");
    ASSERT_TRUE(rx.ok());
    ReadySong song(image({{{0, {0x90, 60, 100}}, {10, {0x80, 60, 0}}}}), 0);
    // Counted with the plug-in loaded and the reader open, so that only threads left over from a
    // play can raise the number.
    const int threads = threadCount();
    for (int n = 0; n < 20; ++n) {
        ASSERT_EQ(init({"VirMIDI 0-0"}), 0) << "play " << n << ": " << info;
        ASSERT_TRUE(plugin.playToEnd(&song.song, 0)) << "play " << n;
        ASSERT_EQ(plugin.cleanup(), 0) << "play " << n;
        ASSERT_EQ(portsOfClient("KW MIDI"), std::vector<std::string>{}) << "play " << n << "\n"
                                                                        << sequencerClients();
        // One client may stay between plays, as the plug-in is still loaded, but the number must
        // not grow from play to play.
        ASSERT_LE(clientsCalled("KW MIDI"), 1) << sequencerClients();
        // A joined thread leaves the process's task list a moment after
        // the join returns.
        for (int i = 0; i < 100 && threadCount() != threads; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(threadCount(), threads) << "play " << n;
    }
    const Messages one =
        controllerReset() + Messages{{0x90, 60, 100}, {0x80, 60, 0}} + controllerReset();
    Messages want;
    // One play is 32 + 2 + 32 = 66 messages, so 1,320 are expected. They are collected once at the
    // end, which also catches stray bytes between two plays.
    for (int n = 0; n < 20; ++n) want = want + one;
    const Messages got = decode(rx.collect());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the 20 plays differ from 20 times one play";
}

TEST_F(RtmidiKernel, ANameThatMatchesNoPort) {
    // The failed init must return 9001 and also say why in `info`.
    EXPECT_EQ(init({"VirMIDI 9-9"}), 9001);
    EXPECT_NE(info.find("Instance not found."), std::string::npos) << info;
}

}  // namespace
}  // namespace kw::kernel
