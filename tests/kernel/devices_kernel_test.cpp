// The mmos2 and mpu401 plug-ins on the real kernel of the kernel stage's
// guest: the MCI sequencer plays to the first output of the real sequencer,
// and the MPU-401 probe uses real port access where no interface answers.
#include <gtest/gtest.h>
#include <sys/io.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel_support.h"
#include "players/file_song.h"
#include "players/player_module.h"

namespace kw::kernel {
namespace {

using Clock = std::chrono::steady_clock;
using kw::test::PlayerModule;
using kw::test::SmfTrack;
using kw::test::ReadySong;

int32_t init(PlayerModule &p, std::vector<std::string> args, std::string &info) {
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    char text[512] = {};
    int32_t rc = p.init(argv.data(), nullptr, text, sizeof text);
    info = text;
    return rc;
}

TEST(Mmos2Kernel, TheSequencerPlaysToTheFirstOutput) {
    // A synthesizer's port, the only one of its kind here: the first output.
    SeqClient synth("KW MCI synth", "KW MCI synth port");
    ASSERT_TRUE(synth.ok());
    PlayerModule player("mmos2");
    ASSERT_TRUE(player.ok()) << player.error;
    std::string info;
    ASSERT_EQ(init(player, {"sequencer"}, info), 0) << info;

    // Division 500 at 500,000 us per quarter: one tick is one millisecond.
    const SmfTrack conductor = {{0, {0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}}};
    const SmfTrack melody = {
        {0, {0xC0, 5}},       {0, {0xB0, 7, 100}},   {100, {0x90, 60, 100}},
        {150, {0x80, 60, 0}}, {300, {0x90, 62, 90}}, {320, {0xF0, 0x04, 0x7D, 0x10, 0x4C, 0xF7}},
        {400, {0x80, 62, 0}},
    };
    ReadySong song(kw::test::smfImage(1, 500, {conductor, melody}), 200);
    const auto t0 = Clock::now();
    ASSERT_EQ(player.start(&song.song, 200), 0);
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (player.isPlaying() && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(player.isPlaying(), 0);
    const long took = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
    EXPECT_EQ(player.stop(), 0);
    EXPECT_EQ(player.cleanup(), 0);

    const Messages got = decode(synth.drain());
    const Messages want = {
        {0xC0, 5}, {0xB0, 7, 100}, {0x90, 62, 90}, {0xF0, 0x7D, 0x10, 0x4C, 0xF7}, {0x80, 62, 0}};
    EXPECT_EQ(got, want) << "got:\n" << listing(got) << "want:\n" << listing(want);
    // The lead-in and the 200 ms from the start to the last event.
    EXPECT_GE(took, 390) << "played in " << took << " ms";
    EXPECT_EQ(portsOfClient("KW MIDI"), std::vector<std::string>{}) << sequencerClients();
}

TEST(Mpu401Kernel, NoInterfaceAnswersAtTheUsualPorts) {
    // Real port access is granted here; the bus is empty.
    ASSERT_EQ(ioperm(0x330, 2, 1), 0);
    EXPECT_EQ(inb(0x331), 0xFF);
    ASSERT_EQ(ioperm(0x330, 2, 0), 0);

    PlayerModule player("mpu401");
    ASSERT_TRUE(player.ok()) << player.error;
    std::string info;
    const auto t0 = Clock::now();
    EXPECT_NE(init(player, {"330", "300:2"}, info), 0);
    EXPECT_NE(info.find("No ports specified."), std::string::npos) << info;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(),
              3000);
    EXPECT_EQ(player.cleanup(), 0);
}

}  // namespace
}  // namespace kw::kernel
