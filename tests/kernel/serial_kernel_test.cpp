// The serial plug-in on the 8250 UART of the kernel stage's guest: /dev/ttyS1
// at 31250 bit/s, its bytes landing in a file on the host
// ($KWK_SERIAL_CAPTURE).
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "players/file_song.h"
#include "players/player_module.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kw::test::PlayerModule;
using kw::test::SmfTrack;
using kw::test::ReadySong;

// Returns -1 when stat fails, so a missing capture file can be told from an empty one, which gives
// 0.
long sizeOf(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The bytes of `path` from `offset` on, once the file has stopped growing.
Bytes newBytes(const std::string &path, long offset) {
    // No result of sizeOf equals -2, so the first pass can't end the loop. It takes two equal
    // sizes 200 ms apart, and after 50 passes (about 10 s) the file is read as it stands.
    long seen = -2;
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long now = sizeOf(path);
        if (now == seen) break;
        seen = now;
    }
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Controllers 121 (reset all controllers) and 120 (all sound off) on each of the 16 channels: 16 *
// 6 = 96 bytes, channel by channel.
Bytes controllerResetBytes() {
    Bytes out;
    for (uint8_t ch = 0; ch < 16; ++ch)
        out.insert(out.end(), {uint8_t(0xB0 | ch), 121, 0, uint8_t(0xB0 | ch), 120, 0});
    return out;
}

std::string hex(const Bytes &b) {
    std::string s;
    // Two hex digits, a space and the terminating null fill the four bytes exactly.
    char t[4];
    for (uint8_t v : b) {
        std::snprintf(t, sizeof t, "%02X ", v);
        s += t;
    }
    return s;
}

TEST(SerialKernel, PlaysToTheUartAt31250) {
    const char *capture = std::getenv("KWK_SERIAL_CAPTURE");
    const char *device = std::getenv("KWK_SERIAL");
    ASSERT_TRUE(capture && device)
        << "KWK_SERIAL and KWK_SERIAL_CAPTURE are set by the kernel stage";
    // Taken before the player is opened, so that whatever the file already holds is left out of
    // the comparison.
    const long before = sizeOf(capture);
    ASSERT_GE(before, 0) << capture;

    PlayerModule player("serial");
    ASSERT_TRUE(player.ok()) << player.error;
    std::string arg = std::string(device) + ":31250";
    char *argv[] = {arg.data(), nullptr};
    char info[256] = {};
    ASSERT_EQ(player.init(argv, nullptr, info, sizeof info), 0) << info;

    // The rate is set on the UART itself, through BOTHER.
    int fd = open(device, O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios2 tio{};
    // TCGETS2 fills in the speed as a plain number, which 31250 needs because it has no Bxxx
    // constant of its own.
    ASSERT_EQ(ioctl(fd, TCGETS2, &tio), 0);
    close(fd);
    EXPECT_EQ(tio.c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER));
    EXPECT_EQ(tio.c_ospeed, 31250u);

    // Division 500 at 500,000 us per quarter: one tick is one millisecond.
    const SmfTrack conductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    const SmfTrack melody = {{0, {0xC0, 5}},           {100, {0x90, 60, 100}},
                             {100, {0x90, 64, 100}},   {150, {0xF0, 0x03, 0x7D, 0x01, 0xF7}},
                             {200, {0x80, 60, 0}},     {200, {0x80, 64, 0}},
                             {210, {0xE0, 0x00, 0x40}}};
    ReadySong song(kw::test::smfImage(1, 500, {conductor, melody}), 0);
    ASSERT_EQ(player.start(&song.song, 0), 0);
    // The deadline makes a song that never ends fail the check below instead of hanging the test.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.isPlaying() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(player.isPlaying(), 0);
    EXPECT_EQ(player.stop(), 0);
    EXPECT_EQ(player.cleanup(), 0);

    // Every status byte goes out: the file holds the messages as they are.
    Bytes want = controllerResetBytes();
    // The tempo event is missing here because meta events exist only in the file. So is the 0x03
    // after F0, the file's length field for the three bytes 7D 01 F7.
    const Bytes song_bytes = {0xC0, 5,    0x90, 60, 100,  0x90, 64, 100,  0xF0, 0x7D, 0x01,
                              0xF7, 0x80, 60,   0,  0x80, 64,   0,  0xE0, 0x00, 0x40};
    want.insert(want.end(), song_bytes.begin(), song_bytes.end());
    const Bytes reset = controllerResetBytes();
    // The same reset is expected again after the song: 96 + 21 + 96 = 213 bytes in all.
    want.insert(want.end(), reset.begin(), reset.end());
    const Bytes got = newBytes(capture, before);
    EXPECT_EQ(got, want) << "got:  " << hex(got) << "\nwant: " << hex(want);
}

}  // namespace
