// kwplay_serial loaded as a host loads it: arguments, devices and rates on
// pseudo-terminals and plain files, and a song played end to end into a
// pseudo-terminal at 31250 bit/s on the real clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "kwos_sim.h"
#include "pty.h"
#include "rt_fixture.h"
#include "rt_song.h"

using namespace kw::test;

namespace {

// Runs the serial player through init, start, stop and clean-up, and checks the bytes that reach
// pseudo-terminals and plain files, along with return codes, information texts and open
// descriptors. SerialTest supplies a loaded module, a virtual clock and a temporary directory, and
// its init leaves the text in info for the test to compare. Expected streams are put together from
// resetBytes and literal messages, because a song's bytes are framed by a reset before and after.
// The last test builds its own module and uses the real clock, with a thread reading while the
// song plays.
std::vector<uint8_t> flatten(const std::vector<std::vector<uint8_t>> &messages) {
    std::vector<uint8_t> out;
    for (const auto &m : messages) out.insert(out.end(), m.begin(), m.end());
    return out;
}

// The bytes expected before a song when init got no reset message, and after a song in either
// case.
std::vector<uint8_t> resetBytes() { return flatten(controllerReset()); }

std::vector<uint8_t> concatBytes(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

class SerialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.ok()) << module.error;
        char pattern[] = "/tmp/kwserialXXXXXX";
        // mkdtemp writes the final name into the array, so pattern must be a modifiable copy and
        // not a pointer to a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // Stopping comes before clean-up because a failed assertion can leave a test with its song
        // still playing. Both also run after tests that have already cleaned up.
        module.stop();
        module.cleanup();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    // Calls the module's init with a null-terminated argument list and stores the resulting text
    // in info. The list points into the strings of args, so these must outlive the call. An empty
    // args is passed as a null pointer, not as a list holding just the terminator.
    int32_t init(const std::vector<std::string> &args, const uint8_t *reset = nullptr,
                 int32_t size = 4096) {
        std::vector<char *> argv;
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // The '#' filling makes a missing terminator visible in info, where zeros would hide it.
        // At least one byte is allocated even for size 0.
        std::vector<char> buffer(static_cast<size_t>(std::max(size, 1)), '#');
        int32_t rc = module.init(args.empty() ? nullptr : argv.data(), reset, buffer.data(), size);
        info.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return rc;
    }

    // Opening the stream creates an empty file. It has to exist beforehand, since the player
    // reports ENOENT for a missing path instead of creating it.
    std::string plainFile(const std::string &name) {
        std::string path = dir + "/" + name;
        std::ofstream(path).flush();
        return path;
    }

    static std::vector<uint8_t> fileBytes(const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Declared before module so that it is destroyed after it: members go in reverse order, and
    // the clock stays in place while the module is unloaded.
    VirtualClockScope clock{5000};
    PlayerModule module{"serial"};
    std::string info;
    std::string dir;
};

TEST(SerialModule, ExportsTheSevenNamesAndItsDescription) {
    const std::string path = PlayerModule::pathOf("serial");
    EXPECT_EQ(exportedNames(path), playerExports());
    EXPECT_NE(moduleDescription(path).find("KW MIDI Player for Serial port v.0.02"),
              std::string::npos);
}

// ---- Arguments, devices and rates -----------------------------------------

TEST_F(SerialTest, BitRateRequests) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // The order of the rows matters, as they share one terminal: the row without a suffix expects
    // the 38400 left by the row before it. In ": 19200x" the leading blank is skipped and reading
    // stops at the x.
    const struct {
        std::string suffix;
        uint32_t rate;  // expected afterwards
    } cases[] = {
        {":31250", 31250},  // the MIDI rate, not a standard one
        {":38400", 38400},
        {"", 38400},  // no ":": the rate stays as it was
        {": 19200x", 19200},
        {":31250:9", 31250},  // only the first ":" splits; the rate text ends at the second
        {":", 0},             // an empty rate text asks for 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.suffix);
        ASSERT_EQ(init({pty.path + c.suffix}), 0) << info;
        // The text repeats the argument as given, with its rate suffix, not just the device name.
        EXPECT_EQ(info, "\n      Port 1: " + pty.path + c.suffix + "\n");
        EXPECT_EQ(pty.bitRate(), c.rate);
        module.cleanup();
    }
}

TEST_F(SerialTest, OpenFailureKeepsEarlierDevicesUntilCleanup) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Counted after the Pty is open, because it holds descriptors of its own.
    const int before = openDescriptors();
    EXPECT_EQ(init({pty.path, dir + "/missing", pty.path}), ENOENT);
    EXPECT_EQ(info, "Unable to open device.");
    EXPECT_EQ(openDescriptors(), before + 1);  // the first device; the third was not looked at
    // The first device stays open until clean-up, but the timer must not.
    EXPECT_EQ(kwos_sim_timer_open_count(), 0u);
    EXPECT_EQ(module.cleanup(), 0);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(module.cleanup(), 0);  // nothing left to close
}

TEST_F(SerialTest, RateFailureClosesTheDeviceJustOpened) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const std::string file = plainFile("out.bin");
    const int before = openDescriptors();
    // A plain file is not a terminal, so setting a rate on it fails with ENOTTY; the same file
    // without ":31250" would open normally.
    EXPECT_EQ(init({pty.path + ":31250", file + ":31250"}), ENOTTY);
    EXPECT_EQ(info, "Unable to set baud rate.");
    // The one extra descriptor is the terminal's; that of the file is closed again.
    EXPECT_EQ(openDescriptors(), before + 1);
    module.cleanup();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SerialTest, NoDevices) {
    EXPECT_EQ(init({}), 1);
    EXPECT_EQ(info, "No devices specified.");
    EXPECT_EQ(kwos_sim_timer_open_count(), 0u);
    const std::string file = plainFile("out.bin");
    ASSERT_EQ(init({file}), 0);
    module.cleanup();
    EXPECT_EQ(init({}), 1);  // the devices were closed by PlayCleanup
}

TEST_F(SerialTest, TimerFailuresComeFirst) {
    const std::string file = plainFile("out.bin");
    const int before = openDescriptors();
    const struct {
        int32_t step;
        int32_t code;
        const char *message;
    } cases[] = {
        {KWOS_TIMER_STEP_OPEN, 2, "Unable to open TIMER0$."},
        {KWOS_TIMER_STEP_RESOLUTION, 87, "Unable to set TIMER0$ resolution."},
        {KWOS_TIMER_STEP_COUNTER, 9, "Unable to get TIMER0$ pointer."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        kwos_sim_timer_fail(c.step, c.code);
        // Sixteen bytes leave 15 characters, for example "Unable to open " or "Unable to set T",
        // so the three messages can still be told apart.
        EXPECT_EQ(init({file}, nullptr, 16), c.code);
        EXPECT_EQ(info, std::string(c.message).substr(0, 15));
        EXPECT_EQ(openDescriptors(), before);
        // A code of 0 takes the failure away before the next step is tried.
        kwos_sim_timer_fail(c.step, 0);
    }
}

TEST_F(SerialTest, LongNamesAreCutTo79Characters) {
    std::string path = dir + "/";
    // The directory and slash take 20 characters, so 59 are added to reach exactly 79.
    path += std::string(79 - path.size(), 'n');
    ASSERT_EQ(path.size(), 79u);
    std::ofstream(path).flush();
    // The cut falls before "overflow:31250", so no ":" is left to split at. Had the rate been
    // seen, init would fail with ENOTTY on this plain file.
    const std::string argument = path + "overflow:31250";
    ASSERT_EQ(init({argument}), 0) << info;  // opened as the 79-character name, rate never seen
    EXPECT_EQ(info, "\n      Port 1: " + argument + "\n");
    RtSong song;
    song.noteOn(0, 1);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(waitForEnd(module));
    // Finding the stream under the short path proves which file was opened, as the text above
    // shows the full argument.
    EXPECT_EQ(fileBytes(path), concatBytes({resetBytes(), {0x90, 1, 100}, resetBytes()}));
}

// ---- Playing -------------------------------------------------------------

TEST_F(SerialTest, PlainFileTakesTheWholeStream) {
    const std::string file = plainFile("out.bin");
    // Given without the leading 0xF0, which the player puts in front when sending.
    const uint8_t reset[] = {0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_EQ(init({file}, reset), 0);
    RtSong song(2);
    song.mute(1);
    song.add(0, 0xC0, {5});
    song.meta(10);
    song.add(20, 0xF0, {0x43, 0x10, 0xF7});
    song.noteOn(30, 2, -1, 1);  // muted
    song.add(40, 0xE0, {0x00, 0x40});
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(waitForEnd(module));
    // The given message replaces the controller reset at the start but not at the end. The meta
    // event and the muted note leave no bytes.
    EXPECT_EQ(fileBytes(file), concatBytes({{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
                                            {0xC0, 5, 0xF0, 0x43, 0x10, 0xF7, 0xE0, 0x00, 0x40},
                                            resetBytes()}));
}

TEST_F(SerialTest, TwoDevicesShareTheSongByPort) {
    Pty first, second;
    ASSERT_TRUE(first.ok() && second.ok());
    ASSERT_EQ(init({first.path, second.path + ":31250"}), 0);
    EXPECT_EQ(info,
              "\n      Port 1: " + first.path + "\n      Port 2: " + second.path + ":31250\n");
    RtSong song;
    song.noteOn(0, 1, 3);   // 3 mod 2: the second device
    song.noteOn(0, 2, -1);  // no port: the first
    song.noteOn(5, 3, 0);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(waitForEnd(module));
    // The status byte 0x90 is repeated for the second note: messages are sent whole, without
    // running status. Both devices get the resets, whichever notes they receive.
    EXPECT_EQ(first.drain(),
              concatBytes({resetBytes(), {0x90, 2, 100, 0x90, 3, 100}, resetBytes()}));
    EXPECT_EQ(second.drain(), concatBytes({resetBytes(), {0x90, 1, 100}, resetBytes()}));
}

TEST_F(SerialTest, ADeviceNamedTwiceIsTwoOutputs) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(init({pty.path, pty.path}), 0);
    RtSong song;
    song.noteOn(0, 1, 0);
    song.noteOn(0, 2, 1);
    ASSERT_EQ(module.start(&song.song, 0), 0);
    ASSERT_TRUE(waitForEnd(module));
    // Both outputs write to the same terminal, so each reset shows up twice, while the notes for
    // ports 0 and 1 appear once each in song order.
    EXPECT_EQ(pty.drain(), concatBytes({resetBytes(),
                                        resetBytes(),
                                        {0x90, 1, 100, 0x90, 2, 100},
                                        resetBytes(),
                                        resetBytes()}));
}

// End to end on the real clock: bytes and order only; lateness is the
// benchmark's business.
TEST(SerialEndToEnd, SongIntoAPseudoTerminalAt31250) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    PlayerModule module("serial");
    ASSERT_TRUE(module.ok()) << module.error;
    std::vector<char *> argv;
    // A named string that lives to the end of the test, because argv points into its characters.
    std::string argument = pty.path + ":31250";
    argv.push_back(argument.data());
    argv.push_back(nullptr);
    char info[256];
    ASSERT_EQ(module.init(argv.data(), nullptr, info, sizeof info), 0) << info;
    EXPECT_EQ(pty.bitRate(), 31250u);

    std::atomic<bool> done{false};
    // Needs no lock: the reader alone touches it until join, and the test looks at it afterwards.
    std::vector<uint8_t> received;
    // Reading during playback keeps the terminal's limited buffer from filling up and holding back
    // the player.
    std::thread reader([&] {
        while (!done.load()) {
            auto bytes = pty.drain(10);
            received.insert(received.end(), bytes.begin(), bytes.end());
        }
        // Collects bytes that arrived between the last pass of the loop and the setting of done.
        auto rest = pty.drain(50);
        received.insert(received.end(), rest.begin(), rest.end());
    });

    // Before the start: a program change and a controller that are chased, a
    // note that is not marked, and a meta event.  From the start on: notes
    // (a sharp 0x0A and 0x0D that a cooked terminal would turn into CR LF),
    // a System Exclusive message and a pitch bend.
    RtSong song;
    song.add(100, 0xC0, {12});
    song.add(200, 0xB0, {7, 90});
    song.add(300, 0x90, {50, 64}, -1, 0, false);
    song.meta(400);
    song.add(1000, 0x90, {0x0A, 0x0D});
    song.add(1050, 0x80, {0x0A, 0x00});
    song.add(1100, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7});
    song.add(1200, 0xE0, {0x00, 0x40});
    song.add(1250, 0x90, {0x0D, 0x0A});
    // Starting at 1000 skips the note at 300, while the program and controller from 100 and 200
    // are sent right after the reset. The event at exactly 1000 is played.
    ASSERT_EQ(module.start(&song.song, 1000), 0);
    ASSERT_TRUE(waitForEnd(module));
    // Set after the song has ended, or the reader could leave while bytes are still to come.
    done.store(true);
    reader.join();
    module.cleanup();

    EXPECT_EQ(received, concatBytes({resetBytes(),
                                     {0xC0, 12, 0xB0, 7, 90},
                                     {0x90, 0x0A, 0x0D, 0x80, 0x0A, 0x00, 0xF0, 0x7E, 0x7F, 0x09,
                                      0x01, 0xF7, 0xE0, 0x00, 0x40, 0x90, 0x0D, 0x0A},
                                     resetBytes()}));
}

}  // namespace
