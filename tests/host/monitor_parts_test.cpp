// The pieces of the monitor and of `play` that take outside input: the MIDI
// byte stream read back from the pseudo-terminal, and the option texts.
#include <gtest/gtest.h>

#include "play/play_loop.h"
#include "play/play_options.h"
#include "terminal/controller_reset.h"
#include "terminal/midi_stream.h"
#include "words/event_words.h"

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

// The 32 messages of a controller reset: reset all controllers, then all sound off, channel by
// channel.
std::vector<MidiBytes> controllerReset() {
    std::vector<MidiBytes> reset;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        reset.push_back({static_cast<uint8_t>(0xB0 | ch), 121, 0});
        reset.push_back({static_cast<uint8_t>(0xB0 | ch), 120, 0});
    }
    return reset;
}

// What the monitor shows for a sequence of messages, one line each ("reset"
// for a whole controller reset), with the held rest flushed at the end.
std::vector<std::string> folded(const std::vector<MidiBytes> &messages) {
    ControllerResetFolder folder;
    std::vector<MonitorItem> items;
    int32_t pos = 0;
    for (const MidiBytes &m : messages) folder.feed(m, pos++, items);
    folder.flush(items);
    std::vector<std::string> lines;
    for (const MonitorItem &i : items)
        lines.push_back(i.resetMessages ? "reset@" + std::to_string(i.pos)
                                        : hexBytes(i.message.data(), i.message.size()));
    return lines;
}

TEST(MonitorLines, AControllerResetIsOneLine) {
    const std::vector<MidiBytes> reset = controllerReset();
    const MidiBytes note = {0x90, 60, 100};
    std::vector<MidiBytes> in = reset;
    in.push_back(note);
    in.insert(in.end(), reset.begin(), reset.end());
    EXPECT_EQ(folded(in), (std::vector<std::string>{"reset@0", "90 3C 64", "reset@33"}));

    // Cut short by a note after three channels: every message is shown as it came.
    in.assign(reset.begin(), reset.begin() + 6);
    in.push_back(note);
    std::vector<std::string> lines = folded(in);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "B0 79 00");
    EXPECT_EQ(lines[5], "B2 78 00");
    EXPECT_EQ(lines[6], "90 3C 64");
    // Channel 1 twice: the first attempt is shown, the second becomes the reset.
    in = {reset[0], reset[1]};
    in.insert(in.end(), reset.begin(), reset.end());
    EXPECT_EQ(folded(in), (std::vector<std::string>{"B0 79 00", "B0 78 00", "reset@2"}));
    // Wrong value, wrong order, or ended by the stream: not a reset.
    EXPECT_EQ(folded({{0xB0, 121, 1}, {0xB0, 120, 0}}),
              (std::vector<std::string>{"B0 79 01", "B0 78 00"}));
    EXPECT_EQ(folded({reset[1], reset[0]}), (std::vector<std::string>{"B0 78 00", "B0 79 00"}));
    EXPECT_EQ(folded(std::vector<MidiBytes>(reset.begin(), reset.end() - 1)).size(), 31u);

    MonitorItem item{1500, reset[0], 32};
    EXPECT_EQ(monitorLine(item),
              "  0:01.500  B0..BF     controller reset: 16 channels (32 messages)");
    item = {0, {0x90, 60, 100}, 0};
    EXPECT_EQ(monitorLine(item), "  0:00.000  90 3C 64   ch 1 note on C4 (60) velocity 100");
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

TEST(PlayOptions, StartPositionsInSeconds) {
    const struct {
        const char *text;
        uint32_t ms;
    } good[] = {{"1.5s", 1500}, {"0.25s", 250},    {"2s", 2000},
                {"0s", 0},      {"1.2349s", 1234}, {"4294967.295s", 4294967295u}};
    for (const auto &g : good) {
        auto pos = parseStartPosition(g.text);
        ASSERT_TRUE(pos) << g.text;
        EXPECT_FALSE(pos->musical);
        EXPECT_EQ(pos->ms, g.ms) << g.text;
    }
    for (const char *bad :
         {"s", ".5s", "1.s", "1.5ss", "-1s", "1,5s", "4294967.296s", "1.5 s", "1:1:0s"})
        EXPECT_FALSE(parseStartPosition(bad)) << bad;
}

}  // namespace
