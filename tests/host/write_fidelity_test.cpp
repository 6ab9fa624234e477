// kwhost write keeps what it read and says what it could not: the rest at the
// end of each track (lengths compared with mido on real files), the header of a
// format 2 file, and every event dropped from a damaged file, with its place.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

// Ends in a slash, so each test appends a bare file name to it.
const std::string kCorpus = std::string(KW_SOURCE_DIR) + "/tests/midilib/corpus/";
// The same interpreter that haveMido() probes. An absolute path keeps the probe and the later runs
// from finding different Pythons through PATH.
const std::string kPython = "/usr/bin/python3";

// The shell's exit status is 0 only when the interpreter starts and the import succeeds, so a
// missing python3 and a missing mido both count as "no mido", and the callers skip their
// comparison.
bool haveMido() { return std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") == 0; }

// mido's length of each file in seconds, one line each ("error" when it cannot).
std::vector<std::string> midoLengths(const std::vector<std::string> &files) {
    // With -c, Python puts "-c" in sys.argv[0], so the files appended below are sys.argv[1:] and
    // their lines come out in the order given.
    std::vector<std::string> argv{kPython, "-c",
                                  "import sys, mido\n"
                                  "for f in sys.argv[1:]:\n"
                                  "    try: print('%.6f' % mido.MidiFile(f).length)\n"
                                  "    except Exception as e: print('error', e)\n"};
    argv.insert(argv.end(), files.begin(), files.end());
    // Only standard output is split into lines. If Python fails to start there are no lines at
    // all, so a caller must check the count before it indexes the result.
    RunResult r = run(argv);
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Gives each test a directory of its own: gtest builds a new fixture object for every test, so
// files of the same name in two tests never meet.
class Folder : public ::testing::Test {
  protected:
    void SetUp() override { dir_ = makeTempDir(); }
    void TearDown() override {
        {
            // The overload with an error_code reports a failed removal there instead of throwing,
            // so cleaning up cannot fail a test that passed.
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    // Writes the bytes and returns the full path. The stream is a temporary, destroyed at the end
    // of its statement, so the file is flushed and closed before a kwhost process opens it.
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }
    std::string dir_;
};

// Real files, most of them ending in a rest after their last event.  Each is
// written as it is and merged into format 0; mido must read the same length.
class WriteKeepsLength : public Folder, public ::testing::WithParamInterface<std::string> {};

TEST_P(WriteKeepsLength, AsMidoReadsIt) {
    const std::string in = GetParam();
    // Some of the songs belong to a system package, so a file that cannot be read skips its own
    // case and leaves the others running.
    if (access(in.c_str(), R_OK) != 0) GTEST_SKIP() << in << " is not installed";
    if (!haveMido()) GTEST_SKIP() << "python3-mido is not installed for /usr/bin/python3";
    std::string plain = path("plain.mid"), merged = path("merged.mid");
    RunResult w = run({kKwhost, "write", in, plain});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "") << "a sound file reads without a warning";
    ASSERT_EQ(run({kKwhost, "write", "--format0", in, merged}).status, 0);
    // The order fixes the indices below: 0 is the input, 1 the plain copy, 2 the merged one.
    std::vector<std::string> lengths = midoLengths({in, plain, merged});
    ASSERT_EQ(lengths.size(), 3u);
    // Must come before std::stod, which throws on a line that starts with "error".
    ASSERT_EQ(lengths[0].find("error"), std::string::npos) << lengths[0];
    double original = std::stod(lengths[0]);
    EXPECT_NEAR(std::stod(lengths[1]), original, 0.0005) << "written as it is";
    EXPECT_NEAR(std::stod(lengths[2]), original, 0.0005) << "merged into format 0";

    // info reports the same length, to the millisecond.
    RunResult info = run({kKwhost, "info", in});
    // mido gives seconds and info prints whole milliseconds: 1.500000 becomes 1500.
    long ms = std::lround(original * 1000);
    EXPECT_NE(info.out.find("length      " + std::to_string(ms) + " ms"), std::string::npos)
        << info.out;
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, WriteKeepsLength,
    ::testing::Values(kCorpus + "test-track-length.mid", kCorpus + "test-silence-end-of-track.mid",
                      kCorpus + "test-c-major-scale.mid", kCorpus + "test-2-tracks-type-1.mid",
                      kCorpus + "test-karaoke-kar.mid", kCorpus + "test-control-40-damper.mid",
                      kCorpus + "test-vlq-4-byte.mid", kCorpus + "test-all-gm-percussion.mid",
                      kCorpus + "test-sysex-7x-08-0x-scale-tuning.mid", kDemoSong,
                      // Debian's planetblupi-music-midi: long songs with tempo changes.
                      "/usr/share/planetblupi/music/music002.mid",
                      "/usr/share/planetblupi/music/music004.mid"),
    [](const auto &p) {
        // gtest accepts only letters, digits and underscores in a parameter's name, and the names
        // must differ. ".../test-vlq-4-byte.mid" loses its folder here, its extension next, and
        // ends as "test_vlq_4_byte".
        std::string s = p.param.substr(p.param.rfind('/') + 1);
        s = s.substr(0, s.find('.'));
        // The cast matters: std::isalnum is undefined for a negative char, which a byte above 0x7F
        // is where char is signed.
        for (char &c : s)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return s;
    });

using WriteFidelity = Folder;

TEST_F(WriteFidelity, SongEndingInARestReportsItsWholeLength) {
    // Its notes end after half a note; its end-of-track event lies a half note later.
    std::string in = kCorpus + "test-track-length.mid";
    RunResult info = run({kKwhost, "info", in});
    ASSERT_EQ(info.status, 0) << info.err;
    // 1500 ms over 3 beats is 500 ms a beat. The dump below puts the same moment at tick 288, 96
    // ticks a beat, and calls it 1:4:0 because measures and beats count from 1 there.
    EXPECT_NE(info.out.find("length      1500 ms (0:01.500), 0 measures 3 beats 0 ticks"),
              std::string::npos)
        << info.out;
    RunResult dump = run({kKwhost, "dump", in});
    EXPECT_NE(dump.out.find("#      288       1500 1:4:0            -  FF 2F  end of song"),
              std::string::npos)
        << dump.out;

    // The end-of-track event keeps its time in the file written: delta 192.
    std::string out = path("out.mid");
    ASSERT_EQ(run({kKwhost, "write", in, out}).status, 0);
    std::string bytes = readFile(out);
    // 81 40 is a variable-length delta of 1 * 128 + 64 = 192 ticks, then FF 2F 00 ends the track.
    // The explicit length 5 keeps the final zero byte, where a plain C string would stop.
    EXPECT_EQ(bytes.substr(bytes.size() - 5), std::string("\x81\x40\xFF\x2F\x00", 5));
    EXPECT_EQ(run({kKwhost, "dump", out}).out, dump.out);
}

using Bytes = std::vector<uint8_t>;

// A Standard MIDI File of the given header fields and one track chunk.
Bytes smf(uint16_t format, uint16_t division, const Bytes &track) {
    // The header chunk takes 14 bytes and the track's own header 8, so track data starts at offset
    // 22. Only the low byte of the format and the low two bytes of the track length are stored:
    // keep the format below 256 and the track below 65,536 bytes.
    Bytes b{'M',
            'T',
            'h',
            'd',
            0,
            0,
            0,
            6,
            0,
            uint8_t(format),
            0,
            1,
            uint8_t(division >> 8),
            uint8_t(division)};
    Bytes head{'M', 'T', 'r', 'k', 0, 0, uint8_t(track.size() >> 8), uint8_t(track.size())};
    b.insert(b.end(), head.begin(), head.end());
    b.insert(b.end(), track.begin(), track.end());
    return b;
}

TEST_F(WriteFidelity, DroppedEventsAreSaidWithTheirPlace) {
    // Two bytes after the end-of-track event, inside the chunk.
    std::string trailing = file("trailing.mid", smf(0, 96,
                                                    {0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40,
                                                     0x00, 0xFF, 0x2F, 0x00, 0x00, 0x00}));
    // Each text is the whole warning after the file name, newline included, so a change of
    // wording, offset or tick in kwhost shows here. For the trailing case, 12 bytes of events from
    // offset 22 put the two extra ones at 34, and the delta 0x60 makes the tick 96.
    struct Case {
        std::string file;
        std::string says;
    } cases[] = {
        {kCorpus + "test-illegal-message-f1-xx.mid",
         "warning: track 0 (the MTrk chunk at offset 14): status byte F1 at offset 216 (tick 0) "
         "is not allowed in a track; the rest of the track, 84 bytes, was dropped\n"},
        {kCorpus + "test-running-status-sysex.mid",
         "warning: track 0 (the MTrk chunk at offset 14): data byte 43 at offset 225 (tick 384) "
         "has no status in force; the rest of the track, 27 bytes, was dropped\n"},
        {kCorpus + "test-corrupt-file-missing-byte.mid",
         "warning: reading stopped at the MTrk chunk at offset 14: it claims 246 data bytes, the "
         "file holds 245 of them; it and everything after it were dropped ('--repair' recovers "
         "21 events of it)\n"},
        {trailing,
         "warning: track 0 (the MTrk chunk at offset 14): 2 bytes at offset 34, after the "
         "end-of-track event (tick 96), were dropped\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string out = path("out.mid");
        RunResult w = run({kKwhost, "write", c.file, out});
        EXPECT_EQ(w.status, 0) << w.err;
        EXPECT_NE(w.err.find("kwhost: " + c.file + ": " + c.says), std::string::npos) << w.err;
        EXPECT_EQ(access(out.c_str(), R_OK), 0) << "what was read is written";
        // Every case writes to the same name. Without this, a case that wrote nothing would pass
        // the access check on the file of the case before.
        std::remove(out.c_str());
    }
}

TEST_F(WriteFidelity, NoDivisionNoFile) {
    const Bytes track{0x00, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes whole = smf(0, 96, track);
    // Cuts off the 14 bytes of the MThd chunk, so the file starts at MTrk and no division is given
    // at all, where the other input gives a division of 0.
    const Bytes headless(whole.begin() + 14, whole.end());
    for (const std::string &in :
         {file("division0.mid", smf(0, 0, track)), file("headless.mid", headless)}) {
        SCOPED_TRACE(in);
        std::string out = path("out.mid");
        RunResult w = run({kKwhost, "write", in, out});
        EXPECT_EQ(w.status, 1);
        EXPECT_NE(w.err.find("kwhost: " + in + ": no usable division"), std::string::npos) << w.err;
        // F_OK asks whether the file exists at all, so even an empty output left behind fails.
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "nothing is written";
    }
}

TEST_F(WriteFidelity, Format2KeepsItsHeader) {
    std::string in = kCorpus + "test-2-tracks-type-2.mid";
    RunResult info = run({kKwhost, "info", in});
    ASSERT_EQ(info.status, 0) << info.err;
    // Entries that end in a newline pin the line to its end; the length entry has none and leaves
    // room for what follows it.
    for (const char *line :
         {"format      2 (independent sequences; played and drawn together, as format 1)\n",
          "tracks      2\n", "division    96 ticks per quarter note\n",
          "length      4500 ms (0:04.500)", "warnings    none\n"})
        EXPECT_NE(info.out.find(line), std::string::npos) << line << "\n" << info.out;
    // 864 ticks at 96 a beat are 9 beats: two measures of four and one beat more, hence 3:2:0, and
    // 9 * 500 ms = 4500 ms.
    RunResult dump = run({kKwhost, "dump", in});
    EXPECT_NE(dump.out.find("#      864       4500 3:2:0"), std::string::npos) << dump.out;

    std::string out = path("out.mid");
    RunResult w = run({kKwhost, "write", in, out});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_EQ(w.err, "");
    std::string bytes = readFile(out);
    // substr throws when its start lies past the end, so a short file has to stop the test here.
    ASSERT_GT(bytes.size(), 14u);
    // Bytes 8 to 13 hold three big-endian 16-bit fields, the last 0x0060 = 96. The length 6 is
    // needed because the literal begins with a zero byte.
    EXPECT_EQ(bytes.substr(8, 6), std::string("\x00\x02\x00\x02\x00\x60", 6))
        << "format 2, 2 tracks, 96 ticks per quarter";
    EXPECT_EQ(run({kKwhost, "dump", out}).out, dump.out);

    if (haveMido()) {
        // The same tracks, message for message, with their times.
        RunResult same = run({kPython, "-c",
                              "import sys, mido\n"
                              "a, b = mido.MidiFile(sys.argv[1]), mido.MidiFile(sys.argv[2])\n"
                              "print(a.type, b.type, a.ticks_per_beat, b.ticks_per_beat,\n"
                              "      [list(t) for t in a.tracks] == [list(t) for t in b.tracks])\n",
                              in, out});
        EXPECT_EQ(same.out, "2 2 96 96 True\n") << same.err;
    }
    // An optional check by another program, left out without a skip so that the roll and format 1
    // checks below still run.
    if (access("/usr/bin/timidity", X_OK) == 0) {
        std::string wav = path("out.wav");
        RunResult t = run({"/usr/bin/timidity", "-Ow", "-o", wav, out});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        // A WAV header alone is a few dozen bytes, so this size needs samples behind it.
        EXPECT_GT(readFile(wav).size(), 100000u) << "seconds of sound";
    }

    std::string svg = path("roll.svg");
    RunResult roll = run({kKwhost, "roll", in, "-o", svg});
    ASSERT_EQ(roll.status, 0) << roll.err;
    EXPECT_NE(roll.out.find(in + ": format 2: its tracks are drawn together, as format 1\n"),
              std::string::npos)
        << roll.out;
    std::string f1 = path("f1.mid");
    // Asking for format 1 explicitly does change the header, unlike the plain write above: the two
    // bytes at offset 8 become 00 01.
    ASSERT_EQ(run({kKwhost, "write", "--format1", in, f1}).status, 0);
    EXPECT_EQ(readFile(f1).substr(8, 2), std::string("\x00\x01", 2));
}

}  // namespace
