// The MIDI input service: a serial device read through a pseudo-terminal
// (raw, any bit rate, stamped, a hang-up when the other side goes), the
// sequencer's port names, and the service's answers without a sequencer.
#include "kwos/midi_input.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "linux/sequencer_port_name.h"
#include "players/pty.h"

namespace {

uint64_t nowUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

TEST(MidiInputSerial, ReadsRawBytesWithTheirTimeUntilTheOtherSideHangsUp) {
    auto *pty = new kw::test::Pty;
    ASSERT_TRUE(pty->ok());
    // Bytes waiting before the open are not part of the recording.
    const uint8_t stale[] = {0x90, 1, 2};
    ASSERT_EQ(write(pty->master, stale, 3), 3);
    int32_t handle = -1;
    ASSERT_EQ(kwos_midi_input_open_serial(pty->path.c_str(), 31250, &handle), 0);
    EXPECT_EQ(pty->bitRate(), 31250u);
    char source[KWOS_MIDI_INPUT_NAME_SIZE];
    ASSERT_EQ(kwos_midi_input_source(handle, source), 0);
    EXPECT_EQ(pty->path, source);

    uint8_t bytes[64];
    kwos_midi_input_piece piece{};
    EXPECT_EQ(kwos_midi_input_read(handle, bytes, sizeof bytes, 30, &piece), 0);
    EXPECT_EQ(piece.count, 0u);  // nothing within the time

    // CR, LF and 0x7F pass untranslated.
    const uint8_t sent[] = {0x90, 0x0D, 0x0A, 0x80, 0x7F, 0x00, 0x03};
    uint64_t before = nowUs();
    ASSERT_EQ(write(pty->master, sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    std::string got;
    while (got.size() < sizeof sent) {
        ASSERT_EQ(kwos_midi_input_read(handle, bytes, sizeof bytes, 1000, &piece), 0);
        ASSERT_GT(piece.count, 0u);
        EXPECT_GE(piece.time_us, before);
        EXPECT_LE(piece.time_us, nowUs());
        got.append(reinterpret_cast<char *>(bytes), piece.count);
    }
    EXPECT_EQ(got, std::string(reinterpret_cast<const char *>(sent), sizeof sent));

    close(pty->slave);
    pty->slave = -1;
    delete pty;  // the other side goes
    EXPECT_EQ(kwos_midi_input_read(handle, bytes, sizeof bytes, 1000, &piece), EPIPE);
    EXPECT_EQ(kwos_midi_input_close(handle), 0);
    EXPECT_EQ(kwos_midi_input_close(handle), EBADF);
    EXPECT_EQ(kwos_midi_input_read(handle, bytes, sizeof bytes, 0, &piece), EBADF);
}

TEST(MidiInputSerial, WhatCannotBeOpened) {
    int32_t handle = -1;
    EXPECT_EQ(kwos_midi_input_open_serial("/dev/no-such-midi", 31250, &handle), ENOENT);
    EXPECT_EQ(kwos_midi_input_open_serial("/dev/null", 31250, &handle), ENOTTY);
    EXPECT_EQ(kwos_midi_input_open_serial("", 0, &handle), EINVAL);
    EXPECT_EQ(kwos_midi_input_open_serial("/dev/null", 0, nullptr), EINVAL);
    // A file that is not a terminal reads to its end, then ends the input.
    ASSERT_EQ(kwos_midi_input_open_serial("/dev/null", 0, &handle), 0);
    uint8_t b[4];
    kwos_midi_input_piece piece{};
    EXPECT_EQ(kwos_midi_input_read(handle, b, sizeof b, 100, &piece), EPIPE);
    kwos_midi_input_close(handle);
}

TEST(MidiInputSequencer, PortsAreNamedAsTheSequencerListsThem) {
    using namespace kw::os::alsa;
    EXPECT_EQ(portAddress("14:0"), std::make_pair(14, 0));
    EXPECT_EQ(portAddress("128:255"), std::make_pair(128, 255));
    for (const char *no : {"", ":", "14:", ":0", "14:0:1", "256:0", "a:b", "Midi Through Port-0"})
        EXPECT_FALSE(portAddress(no)) << no;
    EXPECT_TRUE(portNameMatches("Midi Through Port-0", "Midi Through Port-0"));
    EXPECT_FALSE(portNameMatches("Midi Through", "Midi Through Port-0"));
    EXPECT_FALSE(portNameMatches("", ""));
    // A name longer than 31 characters is also found by the 31 the RTMIDI service shows.
    const char *longName = "USB MIDI Interface MIDI 1 Port With A Long Name";
    EXPECT_TRUE(portNameMatches(std::string(longName, 31), longName));
    EXPECT_FALSE(portNameMatches(std::string(longName, 30), longName));
}

TEST(MidiInputSequencer, WithoutASequencerSaysSo) {
    if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
    int32_t handle = -1;
    EXPECT_EQ(kwos_midi_input_open_sequencer("Midi Through Port-0", &handle), ENODEV);
}

}  // namespace
