// The pieces of the monitor and of `play` that take outside input: the MIDI
// byte stream read back from the pseudo-terminal, and the option texts.
#include <gtest/gtest.h>

#include "midi_stream.h"
#include "play_options.h"

using namespace kw::host;

namespace {

std::vector<MidiBytes> split(std::vector<uint8_t> bytes, size_t chunk = 1) {
    MidiStreamParser parser;
    std::vector<MidiBytes> out;
    for (size_t at = 0; at < bytes.size(); at += chunk)
        parser.feed(bytes.data() + at, std::min(chunk, bytes.size() - at), out);
    return out;
}

TEST(MidiStream, SplitsMessagesWhateverTheReadBoundaries) {
    std::vector<uint8_t> stream = {0x90, 60,   100,  62,   100,         // running status
                                   0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7,  // system exclusive
                                   0xC1, 5,    0xE0, 0x00, 0x40, 0xFE};
    std::vector<MidiBytes> expected = {
        {0x90, 60, 100}, {0x90, 62, 100}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0xC1, 5},       {0xE0, 0, 0x40}, {0xFE}};
    for (size_t chunk : {1u, 2u, 5u, 64u}) EXPECT_EQ(split(stream, chunk), expected) << chunk;
}

TEST(MidiStream, RealTimeBytesInsideAMessageAndBrokenInput) {
    // A clock byte between the data bytes of a note: the clock first, the note whole.
    EXPECT_EQ(split({0x90, 60, 0xF8, 100}), (std::vector<MidiBytes>{{0xF8}, {0x90, 60, 100}}));
    // A note cut short by a new status is still shown; a stray data byte too.
    EXPECT_EQ(split({0x42, 0x90, 60, 0xB0, 7, 100}),
              (std::vector<MidiBytes>{{0x42}, {0x90, 60}, {0xB0, 7, 100}}));
    // System exclusive ended by a status byte other than F7.
    EXPECT_EQ(split({0xF0, 1, 2, 0x80, 60, 0}),
              (std::vector<MidiBytes>{{0xF0, 1, 2}, {0x80, 60, 0}}));
    EXPECT_EQ(describeStreamMessage({0xF0, 1, 2}),
              "system exclusive (2 bytes) 01 02 (unterminated)");
    EXPECT_EQ(describeStreamMessage({0x90, 60}), "ch 1 incomplete message 3C");
    EXPECT_EQ(describeStreamMessage({0xE3, 0x7F, 0x7F}), "ch 4 pitch bend +8191");
    EXPECT_EQ(describeStreamMessage({0xFF}), "system reset");
}

TEST(PlayOptions, StartPositionsTracksAndResetMessages) {
    auto pos = parseStartPosition("12:3:40");
    ASSERT_TRUE(pos);
    EXPECT_TRUE(pos->musical);
    EXPECT_EQ(pos->measure, 12u);
    EXPECT_EQ(pos->tick, 40u);
    EXPECT_EQ(parseStartPosition("1500")->ms, 1500u);
    for (const char *bad :
         {"", "-5", "1:0:0", "0:1:0", "1:33:0", "1:1:8192", "1:1", "1:1:1:1", "4294967296", "1.5"})
        EXPECT_FALSE(parseStartPosition(bad)) << bad;

    EXPECT_EQ(*parseTrackList("0,2-4,2"), (std::set<int>{0, 2, 3, 4}));
    for (const char *bad : {"", "1,", "4-2", "-1", "a", "40000"})
        EXPECT_FALSE(parseTrackList(bad)) << bad;

    EXPECT_EQ(*parseResetMessage("F07E7F0901F7"),
              (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    EXPECT_EQ(*parseResetMessage("7e:7f:09:01:f7"),
              (std::vector<uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    std::string longest = "F0" + std::string(62, '1') + "F7";  // 32 bytes after F0
    EXPECT_TRUE(parseResetMessage(longest));
    for (std::string bad :
         {std::string("F07E7F"), std::string("F0 7"), std::string("F0F7F7"), std::string("zz"),
          std::string("F0") + std::string(64, '1') + "F7", std::string("F0 90 F7")})
        EXPECT_FALSE(parseResetMessage(bad)) << bad;
}

}  // namespace
