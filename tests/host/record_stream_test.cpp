// The byte stream as kwhost record takes it, read from the scripted input of
// the OS layer: each row gives the pieces that arrive with their times and
// the events the file must hold, and the counts of the closing line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "kwos/clock.h"
#include "kwos/midi_input.h"
#include "kwos_sim.h"
#include "record/record_options.h"
#include "record/record_session.h"
#include "record/recorder.h"
#include "run_command.h"
#include "song_messages.h"
#include "terminal/midi_stream.h"

using namespace kw::host;
using kw::test::songMessages;
using Bytes = std::vector<uint8_t>;

namespace {

// The bytes of one read, with their arrival time in microseconds. The times needn't start at 0 or
// rise: one row lets them step back.
struct Piece {
    uint64_t us;
    Bytes bytes;
};

// What the file should hold: a message with its status byte written out, even where the stream
// used running status, at a time in milliseconds from the first message kept.
struct Event {
    uint32_t ms;
    Bytes bytes;  // as on the cable (an escape event's bytes as they are)
    // EXPECT_EQ on two vectors of events needs this.
    bool operator==(const Event &o) const { return ms == o.ms && bytes == o.bytes; }
};

// gtest finds this through the argument's namespace and uses it for failure messages. The switch
// back to std::dec matters: hex sticks to the stream and would turn the next event's milliseconds
// into hex.
void PrintTo(const Event &e, std::ostream *os) {
    *os << e.ms << ":";
    for (uint8_t b : e.bytes) *os << ' ' << std::hex << int(b) << std::dec;
}

struct Row {
    const char *name;
    std::vector<Piece> pieces;
    std::vector<Event> events;
    std::string counts;  // the closing line from "recorded" on, up to the length
    // Last and with a default, so that a row without it gets a recording that leaves out clock and
    // active sensing.
    bool keepRealtime = false;
};

// The result is two bytes longer than dataBytes, for F0 and F7. The filler 0x11 is below 0x80, so
// it counts as data and can't end the message early.
Bytes longSysex(size_t dataBytes) {
    Bytes b = {0xF0};
    b.insert(b.end(), dataBytes, 0x11);
    b.push_back(0xF7);
    return b;
}

// Gives each test a directory of its own and the scripted MIDI input in place of a device.
class RecordStream : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = kw::test::makeTempDir();
        out = dir + "/take.mid";
        kwos_sim_midi_input_install();
    }
    void TearDown() override {
        kwos_sim_midi_input_uninstall();
        // The file has to go first, as rmdir removes just an empty directory. If a test wrote no
        // file, remove fails and the result is ignored.
        std::remove(out.c_str());
        rmdir(dir.c_str());
    }

    // Records with the given words; the text printed goes to `printed`.
    int record(std::vector<std::string> words, std::string &printed) {
        std::string error;
        auto options = parseRecordOptions(words, error);
        EXPECT_TRUE(options) << error;
        // EXPECT_TRUE lets the function go on, so this return keeps the empty options from being
        // dereferenced below.
        if (!options) return -1;
        // recordToFile prints to a FILE, so its text goes through a temporary file, which closing
        // deletes. The rewind is needed between writing and reading on the same stream.
        std::FILE *text = std::tmpfile();
        int status = recordToFile(*options, text);
        std::rewind(text);
        // Callers pass the same string to several recordings; each one sees its own text alone.
        printed.clear();
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, text)) > 0) printed.append(buffer, n);
        std::fclose(text);
        return status;
    }

    std::string dir, out;
};

TEST_F(RecordStream, DecodesTheStreamAsTheRowsSay) {
    // Pieces are in microseconds, events in milliseconds after the first message kept: in the
    // first row 1000, 5000 and 9000 become 0, 4 and 8. In the row on rounding, 11499 is 1.499 ms
    // after 10000 and gives 1, while 11500 gives 2. In the row on data without status, the 6 bytes
    // dropped are 60 and 100, the stray F7, the B0 7 cut off by the next status, and the C0 left
    // unfinished at the hang-up.
    const std::vector<Row> rows = {
        {"running status, also across reads",
         {{1000, {0x90, 60, 100, 62, 100}}, {5000, {64, 0}}, {9000, {0xC0, 5, 6}}},
         {{0, {0x90, 60, 100}},
          {0, {0x90, 62, 100}},
          {4, {0x90, 64, 0}},
          {8, {0xC0, 5}},
          {8, {0xC0, 6}}},
         "recorded    5 messages (0 SysEx), 0 bytes dropped"},
        {"system exclusive split across reads, at the time of its F0",
         {{0, {0x90, 60, 100}}, {3000, {0xF0, 0x7E, 0x7F}}, {5000, {0x09, 0x01}}, {7000, {0xF7}}},
         {{0, {0x90, 60, 100}}, {3, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}}},
         "recorded    2 messages (1 SysEx), 0 bytes dropped"},
        {"system exclusive cut off by a status byte is closed; running status ends with it",
         {{0, {0x90, 60, 100, 0xF0, 1, 2, 0x80, 60, 0}}, {2000, {62, 0}}},
         {{0, {0x90, 60, 100}}, {0, {0xF0, 1, 2, 0xF7}}, {0, {0x80, 60, 0}}, {2, {0x80, 62, 0}}},
         "recorded    4 messages (1 SysEx, 1 closed here), 0 bytes dropped"},
        {"system exclusive of 1 MiB kept whole, at the time of its F0",
         {{0, {0x90, 60, 100}}, {3000, longSysex(1 << 20)}, {9000, {0x80, 60, 0}}},
         {{0, {0x90, 60, 100}}, {3, longSysex(1 << 20)}, {9, {0x80, 60, 0}}},
         "recorded    3 messages (1 SysEx), 0 bytes dropped"},
        {"clock and active sensing inside a message are left out",
         {{0, {0x90, 0xF8, 60, 0xFE, 100}}, {1000, {0xF8}}},
         {{0, {0x90, 60, 100}}},
         "recorded    1 message (0 SysEx), 0 bytes dropped, 3 clock/active sensing left out"},
        {"... or kept, behind the message they stood in",
         {{0, {0x90, 0xF8, 60, 0xFE, 100}}, {2000, {0xFA, 0xFC}}},
         {{0, {0x90, 60, 100}}, {0, {0xF8}}, {0, {0xFE}}, {2, {0xFA}}, {2, {0xFC}}},
         "recorded    5 messages (0 SysEx), 0 bytes dropped",
         true},
        {"a real-time byte inside a note: the note at its first byte's time, the byte at its own",
         {{0, {0xC0, 1}}, {100000, {0x90, 0x3E}}, {500000, {0xFA}}, {600000, {0x64}}},
         {{0, {0xC0, 1}}, {100, {0x90, 0x3E, 0x64}}, {500, {0xFA}}},
         "recorded    3 messages (0 SysEx), 0 bytes dropped"},
        {"... also with running status",
         {{0, {0x90, 60, 100}}, {100000, {62}}, {300000, {0xFC}}, {400000, {100}}},
         {{0, {0x90, 60, 100}}, {100, {0x90, 62, 100}}, {300, {0xFC}}},
         "recorded    3 messages (0 SysEx), 0 bytes dropped"},
        {"clocks inside a system exclusive message: it keeps its start time",
         {{0, {0x90, 60, 100}},
          {206000, {0xF0, 0x43}},
          {300000, {0xF8}},
          {500000, {0x10, 0xF8}},
          {821000, {0xF7}}},
         {{0, {0x90, 60, 100}}, {206, {0xF0, 0x43, 0x10, 0xF7}}, {300, {0xF8}}, {500, {0xF8}}},
         "recorded    4 messages (1 SysEx), 0 bytes dropped",
         true},
        {"data without status is dropped; time 0 is the first message kept",
         {{0, {60, 100}}, {6000, {0x90, 60, 100, 0xF7}}, {8000, {0xB0, 7}}, {9000, {0xC0}}},
         {{0, {0x90, 60, 100}}},
         "recorded    1 message (0 SysEx), 6 bytes dropped"},
        {"system common messages and a system reset as escape events",
         {{0, {0xF2, 0x10, 0x20, 0xF3, 4, 0xF6}}, {1000, {0xF1, 0x35, 0xFF}}},
         {{0, {0xF2, 0x10, 0x20}}, {0, {0xF3, 4}}, {0, {0xF6}}, {1, {0xF1, 0x35}}, {1, {0xFF}}},
         "recorded    5 messages (0 SysEx), 0 bytes dropped"},
        {"a time becomes the nearest tick",
         {{10000, {0xD0, 1}}, {11499, {0xD0, 2}}, {11500, {0xD0, 3}}, {260000, {0xD0, 4}}},
         {{0, {0xD0, 1}}, {1, {0xD0, 2}}, {2, {0xD0, 3}}, {250, {0xD0, 4}}},
         "recorded    4 messages (0 SysEx), 0 bytes dropped"},
        {"a time that steps back takes the time before it",
         {{5000, {0xD0, 1}}, {9000, {0xD0, 2}}, {7000, {0xD0, 3}}, {3000, {0xD0, 4}}},
         {{0, {0xD0, 1}}, {4, {0xD0, 2}}, {4, {0xD0, 3}}, {4, {0xD0, 4}}},
         "recorded    4 messages (0 SysEx), 0 bytes dropped"},
        {"a hang-up in mid-message drops the rest of a message",
         {{0, {0x90, 60, 100}}, {1000, {0xE0, 0}}},
         {{0, {0x90, 60, 100}}},
         "recorded    1 message (0 SysEx), 2 bytes dropped"},
        {"... and closes a system exclusive message",
         {{0, {0xF0, 0x43, 0x12}}},
         {{0, {0xF0, 0x43, 0x12, 0xF7}}},
         "recorded    1 message (1 SysEx, 1 closed here), 0 bytes dropped"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        kwos_sim_midi_input_install();
        // The whole script, hang-up included, is queued before the recording starts. No --seconds
        // is given here, so the hang-up is what ends the recording.
        for (const Piece &p : row.pieces)
            kwos_sim_midi_input_push(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()), p.us);
        kwos_sim_midi_input_hang_up();
        std::vector<std::string> words = {out, "--source", "serial"};
        // This has to be added ahead of the "--", behind which the port stands.
        if (row.keepRealtime) words.push_back("--keep-realtime");
        words.insert(words.end(), {"--", "/dev/ttyS7:31250"});
        std::string printed;
        EXPECT_EQ(record(words, printed), 1);  // the script ends in a hang-up
        // A search and not a comparison, because the printed text has other lines and this one
        // goes on with the length.
        EXPECT_NE(printed.find(row.counts), std::string::npos) << printed;
        auto song = songMessages(out);
        // A file that can't be read ends the whole test, later rows included; a failed EXPECT lets
        // them run. The trace above names the row in either case.
        ASSERT_TRUE(song.read);
        std::vector<Event> got;
        for (const auto &m : song.messages) got.push_back({m.ms, m.bytes});
        // Comparing the vectors whole also catches a missing, extra or misplaced event.
        EXPECT_EQ(got, row.events);
    }
}

// A system exclusive message longer than the most a file holds is closed
// there and the rest dropped (shown with a smaller most).
TEST(Recorder, ClosesASystemExclusiveMessageAtTheMostKept) {
    // The input is F0, 1124 data bytes and F7. Of these the message keeps F0 and 1022 data bytes,
    // and an F7 put in by the recorder makes it 1024. The other 102 data bytes and the input's own
    // F7 are the 103 counted as dropped.
    const size_t most = 1024;
    std::vector<std::string> shown;
    Recorder recorder(
        TickScale{}, false,
        [&](uint32_t, const StreamMessage &m) { shown.push_back(describeStreamMessage(m)); }, most);
    const Bytes sysex = longSysex(most + 100);
    ASSERT_TRUE(recorder.take(sysex.data(), sysex.size(), 0));
    ASSERT_TRUE(recorder.finish());
    EXPECT_EQ(recorder.counts().sysex, 1u);
    EXPECT_EQ(recorder.counts().sysexClosed, 1u);
    EXPECT_EQ(recorder.counts().bytesDropped, 103u);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown[0].find("longer than a file can hold: closed"), std::string::npos) << shown[0];
    MIDISong song{};
    ASSERT_TRUE(recorder.buildSong(song));
    // Other events may stand before the message in the song, so the search goes by status; the
    // check after it covers a song without one.
    const MIDIEvent *e = song.first;
    while (e && e->status != 0xF0) e = e->next;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, most - 1);  // the bytes after F0, F7 included
    EXPECT_EQ(e->data[e->length - 1], 0xF7);
    // The song's events are the caller's to free once buildSong has filled it.
    MIDIDrop(&song);
}

TEST_F(RecordStream, OpensWhatWasNamedAndSaysWhyNot) {
    std::string printed;
    // Queued ahead of the call, as record returns only when the recording is over; it also makes
    // the status 1.
    kwos_sim_midi_input_hang_up();
    EXPECT_EQ(record({out, "--source", "serial", "--", "/dev/ttyUSB0:38400"}, printed), 1);
    char opened[128];
    kwos_sim_midi_input_opened(opened, sizeof opened);
    // The rate comes from the part of the port word behind the colon. A sequencer port, below, is
    // reported by its name alone.
    EXPECT_STREQ(opened, "serial /dev/ttyUSB0 38400");
    EXPECT_NE(printed.find("recording   from /dev/ttyUSB0 at 38400 bit/s into " + out),
              std::string::npos)
        << printed;

    kwos_sim_midi_input_hang_up();
    EXPECT_EQ(record({out, "--source", "rtmidi", "--", "Midi Through Port-0"}, printed), 1);
    kwos_sim_midi_input_opened(opened, sizeof opened);
    EXPECT_STREQ(opened, "sequencer Midi Through Port-0");

    // An unknown port, a machine without a sequencer: nothing is recorded or written.
    ::testing::internal::CaptureStderr();
    // Set before each attempt, since the two error codes must lead to different messages: ENOENT
    // to the unknown port, ENODEV to the absent sequencer.
    kwos_sim_midi_input_fail_open(ENOENT);
    EXPECT_EQ(record({out + "2", "--source", "rtmidi", "--", "No Such Port"}, printed), 1);
    kwos_sim_midi_input_fail_open(ENODEV);
    EXPECT_EQ(record({out + "2", "--source", "rtmidi", "--", "No Such Port"}, printed), 1);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("kwhost: No Such Port: no sequencer port of that name to record from"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("no ALSA sequencer on this machine"), std::string::npos) << err;
    // The name with "2" is used by the failed attempts alone, whereas `out` already holds the
    // recordings made above.
    EXPECT_TRUE(kw::test::readFile(out + "2").empty());
}

TEST_F(RecordStream, StopsAfterTheSecondsGiven) {
    // On the virtual clock the waits for input that never comes take no time.
    kwos_sim_clock_install(1000);
    const uint8_t note[] = {0x90, 60, 100};
    // No hang-up follows, so the time limit is what ends this recording, and the status is 0.
    kwos_sim_midi_input_push(note, 3, 0);
    std::string printed;
    EXPECT_EQ(record({out, "--source", "serial", "--seconds", "90", "--", "/dev/ttyS0"}, printed),
              0);
    // Read while the virtual clock is still installed; it started at 1000 ms, so 90 s later it
    // must show 91000.
    uint32_t now = kwos_clock_now_ms();
    kwos_sim_clock_uninstall();
    EXPECT_EQ(now, 1000u + 90000u);
    EXPECT_NE(printed.find("ends after 90 s or at Ctrl-C"), std::string::npos) << printed;
    EXPECT_EQ(songMessages(out).messages.size(), 1u);
}

// The longest delta time in bytes among the track chunks of a Standard MIDI
// File, read as the format lays it out.
size_t longestDeltaBytes(const std::string &image) {
    // Unsigned bytes, so that the shifts and the tests of the top bit don't meet negative values.
    const auto *p = reinterpret_cast<const uint8_t *>(image.data());
    // The first track chunk starts at 14: the header chunk has 8 bytes of tag and length and 6 of
    // data.
    size_t at = 14, longest = 0;
    // Reads a variable-length number at pos, moves pos past it and sets bytes to its size. Each
    // byte adds seven bits, and a set top bit means another follows: 81 00 gives 1 << 7 | 0 = 128
    // in 2 bytes.
    auto vlq = [&](size_t &pos, size_t &bytes) {
        uint64_t v = 0;
        bytes = 0;
        do {
            v = v << 7 | (p[pos] & 0x7F);
            ++bytes;
        } while (p[pos++] & 0x80);
        return v;
    };
    while (at + 8 <= image.size()) {
        // Big-endian. Widening each byte to size_t before the shift keeps a first byte of 0x80 or
        // more from overflowing an int.
        const size_t length =
            size_t{p[at + 4]} << 24 | size_t{p[at + 5]} << 16 | size_t{p[at + 6]} << 8 | p[at + 7];
        size_t pos = at + 8;
        const size_t end = pos + length;
        // Running status doesn't carry over from one track chunk to the next.
        uint8_t status = 0;
        while (pos < end) {
            size_t bytes;
            // Here the size counts and the value is ignored. The later calls read the lengths of
            // events, whose sizes must not enter `longest`.
            vlq(pos, bytes);
            longest = std::max(longest, bytes);
            // A byte below 0x80 is already data under running status, so pos stays on it and the
            // last status holds.
            if (p[pos] & 0x80) status = p[pos++];
            if (status == 0xFF) {
                ++pos;  // the type
                // The call moves pos past the length bytes, then the length itself is added. This
                // relies on the right side of += being evaluated first, as C++17 guarantees.
                pos += vlq(pos, bytes);
            } else if (status == 0xF0 || status == 0xF7) {
                pos += vlq(pos, bytes);
            } else {
                // The mask matches C0 to DF, program change and channel pressure, which have one
                // data byte; the other channel messages have two.
                pos += (status & 0xE0) == 0xC0 ? 1 : 2;
            }
        }
        at = end;
    }
    return longest;
}

TEST_F(RecordStream, APauseLongerThanADeltaTimeHoldsIsBridged) {
    // 272 s at division 32767 and 1831 bpm are about 272 million ticks, more
    // than four 7-bit bytes hold: the file bridges the pause and every delta
    // time keeps to four bytes; the note after it keeps its tick.
    const uint8_t first[] = {0x90, 60, 100}, second[] = {0x80, 60, 0};
    // The first note arrives at 1 s and becomes tick 0, so the second lies exactly 272000000 us
    // after it.
    kwos_sim_midi_input_push(first, 3, 1000000);
    kwos_sim_midi_input_push(second, 3, 1000000 + 272000000ull);
    kwos_sim_midi_input_hang_up();
    std::string printed;
    EXPECT_EQ(record({out, "--source", "serial", "--division", "32767", "--tempo", "1831", "--",
                      "/dev/ttyS0"},
                     printed),
              1);
    EXPECT_NE(printed.find("recorded    2 messages (0 SysEx), 0 bytes dropped"), std::string::npos)
        << printed;
    const std::string image = kw::test::readFile(out);
    // Four bytes hold at most 268435455. Exactly 4, and not fewer, shows that the pause did reach
    // the long delta times.
    EXPECT_EQ(longestDeltaBytes(image), 4u);
    MIDISong song{};
    ASSERT_LE(MIDIParse(reinterpret_cast<const uint8_t *>(image.data()),
                        static_cast<uint32_t>(image.size()), &song),
              1);
    std::vector<uint32_t> noteTicks;
    size_t texts = 0;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status == 0x90 || e->status == 0x80) noteTicks.push_back(e->mTime);
        if (e->status == 0xFF && e->type == 0x01) {
            ++texts;
            EXPECT_EQ(e->length, 0u);
        }
    }
    MIDIDrop(&song);
    // The expected tick uses the tempo as parsed, in whole microseconds per quarter: 60000000 /
    // 1831 isn't a whole number, so a tick worked out from the bpm could differ.
    const TickScale scale{static_cast<uint32_t>(*tempoFromBpm("1831")), 32767};
    EXPECT_EQ(noteTicks,
              (std::vector<uint32_t>{0, static_cast<uint32_t>(scale.tickAt(272000000))}));
    // One bridging event is enough: beyond the 268435455 ticks of a full delta time about 3.5
    // million remain, which fit into the next one.
    EXPECT_EQ(texts, 1u);
    std::printf(
        "a 272 s pause at division 32767, 1831 bpm: longest delta time %zu bytes, %zu empty "
        "text event bridging it, the note after it at tick %u\n",
        longestDeltaBytes(image), texts, noteTicks.size() > 1 ? noteTicks[1] : 0u);
}

TEST_F(RecordStream, AnOverrunIsCountedAndFailsTheRecording) {
    // The input lost messages twice: what did come is kept, the count line
    // says so, and the exit status is 1 though the recording ran its time.
    kwos_sim_clock_install(1000);
    const uint8_t first[] = {0x90, 60, 100}, second[] = {0x80, 60, 0};
    kwos_sim_midi_input_push(first, 3, 0);
    // One call reports two overruns, between the notes. There is no hang-up in this script, as
    // that alone would give status 1 and hide what the overruns do.
    kwos_sim_midi_input_overrun(2);
    kwos_sim_midi_input_push(second, 3, 500000);
    std::string printed;
    ::testing::internal::CaptureStderr();
    const int status =
        record({out, "--source", "rtmidi", "--seconds", "2", "--", "Midi Through Port-0"}, printed);
    const std::string err = ::testing::internal::GetCapturedStderr();
    kwos_sim_clock_uninstall();
    EXPECT_EQ(status, 1);
    // The length is that of the music, up to the second note at 500 ms, and not the 2 s the
    // recording ran.
    EXPECT_NE(printed.find("recorded    2 messages (0 SysEx), 0 bytes dropped, 2 input overruns, "
                           "0:00.500"),
              std::string::npos)
        << printed;
    EXPECT_NE(err.find("the input overran 2 times: messages were lost"), std::string::npos) << err;
    auto song = songMessages(out);
    // Must hold before the second message is looked at below.
    ASSERT_EQ(song.messages.size(), 2u);
    EXPECT_EQ(song.messages[1].ms, 500u);
}

}  // namespace
