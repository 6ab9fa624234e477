// `kwhost ports`, section by section, on outputs that stand in for a
// machine's: the ALSA backend over the stand-in sequencer of
// support/fake_alsa_seq.h, serial devices in a folder of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "kwos/audio_output.h"
#include "kwos/rtmidi.h"
#include "kwos_sim.h"
#include "players/default_player.h"
#include "players/output_list.h"
#include "run_command.h"
#include "support/fake_alsa_seq.h"

using namespace kw::host;

namespace {

using kw::test::fake;

// A machine with TiMidity++ running: the kernel's loopbacks, a MIDI
// interface, TiMidity's ports, and an application that takes MIDI.
void setUpMachine() {
    // Held until the function returns, so the whole change of clients and ports is made under one
    // lock, and it is free again before a caller lists the ports.
    std::lock_guard g(fake().lock);
    auto &f = fake();
    // Clears what an earlier test left, so calling this again gives the same five clients and no
    // duplicates. Client 0 and the program's own client stay.
    std::erase_if(f.clients,
                  [](auto &c) { return c.client != 0 && c.client != kw::test::fakeOwnClient; });
    // Unlike the clients above, only client 0 keeps its ports here.
    std::erase_if(f.ports, [](auto &p) { return p.client != 0; });
    f.addClient(14, SND_SEQ_KERNEL_CLIENT, "Midi Through");
    f.addPort(14, 0, kw::test::fakeReadWrite, 0xa0002, "Midi Through Port-0");
    f.addClient(16, SND_SEQ_KERNEL_CLIENT, "Virtual Raw MIDI 0-0");
    f.addPort(16, 0, kw::test::fakeReadWrite, 0xa0002, "VirMIDI 0-0");
    f.addClient(24, SND_SEQ_KERNEL_CLIENT, "UM-ONE");
    // The name has 35 characters, and the listings show its first 31, "UM-ONE MIDI 1 with a long
    // port " with the space at the end. This port therefore covers the cut as well as the hardware
    // kind.
    f.addPort(24, 0, 0x42, 0x90002, "UM-ONE MIDI 1 with a long port name");
    f.addClient(128, SND_SEQ_USER_CLIENT, "TiMidity");
    f.addPort(128, 0, 0x42, 0x2, "TiMidity port 0");
    f.addClient(129, SND_SEQ_USER_CLIENT, "aseqdump");
    // Differs from TiMidity's port in the number before the name, 0x100002 against 0x2, and that
    // is enough to be listed as software and not taken automatically.
    f.addPort(129, 0, 0x42, 0x100002, "aseqdump");
}

TEST(PortsListing, SequencerPortsWithKindAndAutomaticSelection) {
    setUpMachine();
    SequencerListing listing = listSequencerPorts();
    ASSERT_EQ(listing.error, 0u);
    // Compared whole, so column widths count too. The quotes around names make the space at the
    // end of the cut one visible.
    EXPECT_EQ(
        formatSequencerPorts(listing),
        "rtmidi   ALSA sequencer ports that take MIDI (--player rtmidi -- \"NAME\"; auto: taken "
        "when\n"
        "         no name is given)\n"
        "         port     kind         auto  name                               client\n"
        "         14:0     software     no    \"Midi Through Port-0\"              Midi Through\n"
        "         16:0     software     no    \"VirMIDI 0-0\"                      Virtual Raw "
        "MIDI 0-0\n"
        "         24:0     hardware     yes   \"UM-ONE MIDI 1 with a long port \"  UM-ONE\n"
        "         128:0    synthesizer  yes   \"TiMidity port 0\"                  TiMidity\n"
        "         129:0    software     no    \"aseqdump\"                         aseqdump\n");
    // Ports 24:0 and 128:0 are both marked for automatic use; the sequencer device names just the
    // first.
    EXPECT_EQ(formatMci({"sequencer"}, listing),
              "mmos2    MCI devices (--player mmos2 -- DEVICE)\n"
              "         sequencer      plays to 24:0 \"UM-ONE MIDI 1 with a long port \"\n");

    // TiMidity quits and the interface is unplugged: only the loopbacks are left.
    {
        // The inner block ends the lock before the ports are listed again.
        std::lock_guard g(fake().lock);
        fake().removeClient(128);
        fake().removeClient(24);
    }
    // A listing is a snapshot, so it has to be taken anew to show the two clients gone.
    listing = listSequencerPorts();
    // Five ports less 24:0 and 128:0 leave 14:0, 16:0 and 129:0. Removing a client must take its
    // ports along.
    ASSERT_EQ(listing.ports.size(), 3u);
    for (const SequencerPort &p : listing.ports) EXPECT_FALSE(p.automatic) << p.name;
    EXPECT_EQ(formatMci({"sequencer"}, listing),
              "mmos2    MCI devices (--player mmos2 -- DEVICE)\n"
              "         sequencer      no output: no sequencer port is taken without a name\n");

    // Filled in by hand: the formatter has to look at the error first, as an empty list alone
    // would not tell a missing driver from a machine without ports.
    SequencerListing none;
    none.error = KWOS_RTMIDI_E_NO_DRIVER;
    EXPECT_EQ(
        formatSequencerPorts(none),
        "rtmidi   no ALSA sequencer on this machine (/dev/snd/seq is missing: load snd-seq)\n");
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file when
// the next line runs. An empty text still creates the file.
void writeFile(const std::string &path, const std::string &text) { std::ofstream(path) << text; }

TEST(PortsListing, SerialDevicesThatExistInNumberOrder) {
    const std::string root = kw::test::makeTempDir();
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(system(("mkdir -p " + root + "/dev " + root + "/sys/class/tty/ttyS1 " + root +
                      "/sys/class/tty/ttyS2")
                         .c_str()),
              0);
    // Five of these eight must be listed. "ttySAC0" is another kind of name, "ttyS" has no number
    // and "ttyUSBx" has a letter in its place.
    for (const char *name :
         {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyACM0", "ttySAC0", "ttyS", "ttyUSBx"})
        writeFile(root + "/dev/" + name, "");
    writeFile(root + "/sys/class/tty/ttyS1/type", "0\n");                            // no UART
    writeFile(root + "/sys/class/tty/ttyS2/type", "4\n");                            // a 16550A
    // A link whose target is missing is still an entry in the folder, so it is listed, but opening
    // it gives ENOENT. It makes the sixth device.
    ASSERT_EQ(symlink("/nonexistent/ttyUSB0", (root + "/dev/ttyUSB0").c_str()), 0);  // unplugged

    kwos_sim_serial_root(root.c_str());
    std::vector<kwos_serial_device_info> devices = listSerialDevices();
    // Put back before the first check, since a failing ASSERT leaves the function and later tests
    // would go on looking in this folder.
    kwos_sim_serial_root(nullptr);
    ASSERT_EQ(devices.size(), 6u);
    const std::string dev = root + "/dev/";
    // Sorted by kind, then by number: ttyS10 follows ttyS2, where plain text order would put it
    // before.
    const char *order[] = {"ttyS0", "ttyS1", "ttyS2", "ttyS10", "ttyUSB0", "ttyACM0"};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(devices[i].path, dev + order[i]);
    EXPECT_EQ(devices[1].noDevice, 1u);
    EXPECT_EQ(devices[2].noDevice, 0u);
    EXPECT_EQ(devices[4].access, ENOENT);
    EXPECT_EQ(devices[0].access, 0);

    // Set by hand, because file permissions would not stop a test run as root, and the group would
    // vary with the machine.
    devices[3].access = EACCES;
    std::snprintf(devices[3].group, sizeof devices[3].group, "dialout");
    const std::string text = formatSerialDevices(devices);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "serial   serial devices (--player serial -- DEVICE[:RATE])\n");
    EXPECT_NE(text.find(dev + "ttyS0 this user may open it\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            dev +
            "ttyS10 this user may not open it: Permission denied (members of group dialout may)\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(dev + "ttyUSB0 this user may not open it: No such file or directory\n"),
              std::string::npos)
        << text;
    // The space after the name matters: without it "ttyS1" would also be found in the line for
    // ttyS10.
    EXPECT_EQ(text.find(dev + "ttyS1 "), std::string::npos) << text;
    EXPECT_NE(text.find("         no UART behind: ttyS1\n"), std::string::npos) << text;

    EXPECT_EQ(formatSerialDevices({}),
              "serial   no serial device (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*) with a UART "
              "behind it\n");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

TEST(PortsListing, Mpu401AccessAndAnswers) {
    // One answer for each base port, 0x300 first and 0x330 second.
    const bool none[2] = {false, false}, second[2] = {false, true};
    // With an error the answers do not count: the text says "not probed" and not that nothing
    // answered.
    EXPECT_EQ(
        formatMpu401(EPERM, none),
        "mpu401   no port access: Operation not permitted (port I/O needs root on x86); 0x300 "
        "and 0x330 not probed\n");
    EXPECT_EQ(formatMpu401(0, second),
              "mpu401   port access granted; 0x300: no MPU-401 answers; 0x330: an MPU-401 answers "
              "(--player mpu401 -- 330)\n");
}

}  // namespace

// The output `kwhost play` takes without --player: a hardware or synthesizer
// port that rtmidi takes by itself; else the synth player on the default
// audio device; else the live monitor, each with the reason on its line.
TEST(DefaultPlayer, SequencerPortThenAudioDeviceThenMonitor) {
    const std::string font = "/usr/share/sounds/sf2/default-GM.sf2";
    if (access(font.c_str(), R_OK) != 0) GTEST_SKIP() << "no SoundFont at " << font;
    setUpMachine();
    kwos_sim_audio_install(0);
    // Port, audio device and SoundFont are all usable here, so the choice shows that the sequencer
    // comes first.
    DefaultPlayer chosen = chooseDefaultPlayer(font);
    EXPECT_EQ(chosen.player, "rtmidi");
    EXPECT_EQ(chosen.reason,
              "the sequencer port 'UM-ONE MIDI 1 with a long port ' (hardware) that rtmidi "
              "selects by itself");
    {
        std::lock_guard g(fake().lock);
        // Takes away just the two ports that are selected automatically. The software ports remain
        // and must not be chosen.
        std::erase_if(fake().ports, [](auto &p) { return p.client == 24 || p.client == 128; });
    }
    chosen = chooseDefaultPlayer(font);
    EXPECT_EQ(chosen.player, "synth");
    EXPECT_EQ(chosen.reason,
              "no hardware or synthesizer sequencer port; the default audio device opens, with "
              "the SoundFont " +
                  font);
    kwos_sim_audio_fail_open(ENOENT);
    chosen = chooseDefaultPlayer(font);
    // An empty player name stands for the live monitor.
    EXPECT_EQ(chosen.player, "");
    EXPECT_EQ(chosen.reason,
              "no hardware or synthesizer sequencer port, and the default audio device does not "
              "open: No such file or directory");
    // The audio device is still set to fail, yet the reason names the SoundFont, so the font is
    // checked before the device.
    chosen = chooseDefaultPlayer("/nonexistent/font.sf2");
    EXPECT_EQ(chosen.player, "");
    EXPECT_EQ(chosen.reason,
              "no hardware or synthesizer sequencer port, and the SoundFont "
              "/nonexistent/font.sf2 cannot be read: No such file or directory");
    kwos_sim_audio_uninstall();
}
