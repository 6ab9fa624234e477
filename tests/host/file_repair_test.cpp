// Files from the wild: RIFF MIDI files (.rmi) read from their data chunk, RIFF
// forms that hold no MIDI file refused with the reason, and files cut off in
// their last track chunk read back to their last complete event by
// `kwhost write --repair`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "dump_sections.h"
#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes pass through a std::string unchanged, so NUL bytes and bytes above 0x7F survive the
// conversion.
Bytes readBytes(const std::string &path) {
    std::string s = readFile(path);
    return Bytes(s.begin(), s.end());
}

void writeBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// RIFF stores its lengths low byte first: 136 (0x88) becomes 88 00 00 00. Track chunks in a MIDI
// file use the opposite order, see smallFormat0().
void putLe32(Bytes &out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The length field is kept apart from the data so that a chunk header can claim more bytes than
// follow it. The field is 64 bits wide so that a claim of 0xFFFFFFFF stays distinct from the -1
// that asks for the true length.
struct RiffChunk {
    std::string id;
    Bytes data;
    int64_t size = -1;  // the length field; -1: the data's length
};

// A RIFF form; chunks of odd length get their pad byte.  `formSize` -1: the
// true size.
Bytes riff(const std::string &type, const std::vector<RiffChunk> &chunks, int64_t formSize = -1) {
    Bytes body = text(type);
    for (const RiffChunk &c : chunks) {
        body.insert(body.end(), c.id.begin(), c.id.end());
        putLe32(body, c.size < 0 ? uint32_t(c.data.size()) : uint32_t(c.size));
        body.insert(body.end(), c.data.begin(), c.data.end());
        // The pad byte follows from the real data length, not from the claimed one. It is not
        // counted in the chunk's own length field, but it is part of the form size, which is taken
        // from the whole body.
        if (c.data.size() & 1) body.push_back(0);
    }
    Bytes out = text("RIFF");
    // The form size counts the four type bytes and the chunks, but not "RIFF" and the size field
    // itself. An RMID form with one data chunk of 136 bytes gets 4 + 8 + 136 = 148; that chunk
    // starts at offset 12 and its data at offset 20.
    putLe32(out, formSize < 0 ? uint32_t(body.size()) : uint32_t(formSize));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Drops the lines that name the file itself ("file ...", "riff ...").
std::string withoutFileLines(const std::string &info) {
    std::string kept;
    size_t at = 0;
    while (at < info.size()) {
        size_t end = info.find('\n', at);
        // The newline stays with its line, so the kept lines join up again exactly as they were; a
        // last line without a newline is taken to the end of the text.
        end = end == std::string::npos ? info.size() : end + 1;
        std::string line = info.substr(at, end - at);
        // rfind with position 0 can match at the start of the line alone, which makes it a prefix
        // test.
        if (line.rfind("file ", 0) != 0 && line.rfind("riff ", 0) != 0) kept += line;
        at = end;
    }
    return kept;
}

// The heading and event lines of a dump.  Its closing end-of-song line is
// left out: a file cut short ends earlier than the whole one.
std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\n', at);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(at, end - at));
        // Stepping past the newline means that a text ending in one gives no empty last line.
        at = end + 1;
    }
    // The last line goes just when it is a "# " line that also names the end of song. A dump
    // without events keeps its heading this way.
    if (!out.empty() && out.back().rfind("# ", 0) == 0 &&
        out.back().find("end of song") != std::string::npos)
        out.pop_back();
    return out;
}

// Gives each test a fresh temporary directory and removes it afterwards. Files must get their
// paths from file() or out(): rmdir removes only an empty directory, so a file that was never
// recorded in made_ would leave the directory behind.
class FilesFromTheWild : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = makeTempDir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // A path may be listed twice, or belong to a file that was never written. The remove then
        // fails, and its result is ignored.
        for (const std::string &f : made_) std::remove(f.c_str());
        rmdir(dir_.c_str());
    }
    // Writing truncates, so a test can use one name again and again for changing contents, as the
    // prefix loop does with cut.mid.
    std::string file(const std::string &name, const Bytes &bytes) {
        std::string path = dir_ + "/" + name;
        writeBytes(path, bytes);
        made_.push_back(path);
        return path;
    }
    // Creates nothing: it records the path for removal and returns it for a command to write to.
    // Calling it again with the same name gives the same path.
    std::string out(const std::string &name) {
        made_.push_back(dir_ + "/" + name);
        return dir_ + "/" + name;
    }

    std::string dir_;
    std::vector<std::string> made_;
};

// --- RIFF MIDI files ---------------------------------------------------------

struct RiffCase {
    const char *label;
    Bytes bytes;
    const char *refusal;  // nullptr: reads as the two-track song
};

// GoogleTest asks for the cases while it registers the tests, before a fixture or its directory
// exists. A case therefore carries bytes, and the test body writes them to a file.
std::vector<RiffCase> riffCases() {
    Bytes song = readBytes(kFixtures + "/two_tracks.mid");
    RiffChunk data{"data", song};
    RiffChunk list{"LIST", text("INFOINAM\x05\0\0\0Song\0")};  // INAM of odd length
    RiffChunk odd{"DISP", text("\x01\0\0\0x")};                // 5 bytes and a pad byte
    // Wrong form sizes are accepted, wrong data sizes are not. The sizes near 4 GiB check the
    // offset arithmetic: data starting at offset 20 that claims 4294967288 bytes ends at
    // 4294967308, which 32 bits would wrap round to 12, well inside the file. A LIST chunk that
    // claims 0xFFFFFFFF bytes likewise puts the data chunk behind it out of reach, so the form
    // counts as having none.
    return {
        {"data_then_list", riff("RMID", {data, list}), nullptr},
        {"odd_chunk_before_data", riff("RMID", {odd, list, data}), nullptr},
        {"form_size_too_large", riff("RMID", {data}, 0xFFFFFFFF), nullptr},
        {"form_size_too_small", riff("RMID", {data}, 4), nullptr},
        {"other_form_type", riff("WAVE", {{"fmt ", Bytes(16, 0)}, data}),
         "RIFF file of type 'WAVE', not RMID (a RIFF MIDI file); it holds no MIDI data"},
        {"no_data_chunk", riff("RMID", {list}),
         "RIFF MIDI file without a data chunk; it holds no MIDI data"},
        {"data_past_the_end", riff("RMID", {{"data", song, int64_t(song.size()) + 100}}),
         "RIFF MIDI file whose data chunk at offset 12 claims 236 bytes; the file holds 136 of "
         "them"},
        {"data_size_near_4_gib", riff("RMID", {{"data", song, 0xFFFFFFF8}}),
         "data chunk at offset 12 claims 4294967288 bytes; the file holds 136 of them"},
        {"chunk_before_data_reaches_past_4_gib",
         riff("RMID", {{"LIST", Bytes(4, 0), 0xFFFFFFFF}, data}),
         "RIFF MIDI file without a data chunk"},
        {"cut_before_form_type", text("RIFF\x04\0\0\0RM"),
         "RIFF file cut off before its form type"},
        {"data_not_midi", riff("RMID", {{"data", text("hello, world")}}),
         "RIFF MIDI file whose data chunk holds no Standard MIDI File"},
    };
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RiffCase. Failure messages then show the label instead of the raw bytes of the struct.
void PrintTo(const RiffCase &c, std::ostream *os) { *os << c.label; }

class RiffFiles : public FilesFromTheWild, public ::testing::WithParamInterface<RiffCase> {};

TEST_P(RiffFiles, ReadFromTheDataChunkOrRefusedWithTheReason) {
    const RiffCase &c = GetParam();
    std::string rmi = file("song.rmi", c.bytes);
    if (c.refusal) {
        // Each command that reads a song has to refuse the file in the same way. The first list
        // spells out its type, from which the type of the other brace lists follows.
        for (std::vector<std::string> argv : {std::vector<std::string>{kKwhost, "info", rmi},
                                              {kKwhost, "dump", rmi},
                                              {kKwhost, "write", rmi, out("out.mid")},
                                              {kKwhost, "roll", rmi, "-o", out("r.svg")},
                                              {kKwhost, "play", rmi}}) {
            SCOPED_TRACE(argv[1]);
            RunResult r = run(argv);
            EXPECT_EQ(r.status, 1);
            // Empty standard output shows that the refusal comes before anything of the song is
            // printed.
            EXPECT_EQ(r.out, "");
            EXPECT_NE(r.err.find("kwhost: " + rmi + ": "), std::string::npos) << r.err;
            // A case may give just a part of the message, since it is searched for and not
            // compared whole.
            EXPECT_NE(r.err.find(c.refusal), std::string::npos) << r.err;
        }
        EXPECT_NE(access(out("out.mid").c_str(), F_OK), 0) << "nothing is written";
        return;
    }
    std::string plain = kFixtures + "/two_tracks.mid";
    RunResult info = run({kKwhost, "info", rmi});
    ASSERT_EQ(info.status, 0) << info.err;
    // The offset is left open because it differs between the cases: the data chunk comes first in
    // some and behind other chunks in another.
    EXPECT_NE(info.out.find("riff        RMID form; the MIDI file is its data chunk (136 bytes at "
                            "offset "),
              std::string::npos)
        << info.out;
    // The two lines dropped here are the ones that may differ, as they tell of the path and the
    // RIFF form. Everything else must match the plain file.
    EXPECT_EQ(withoutFileLines(info.out), withoutFileLines(run({kKwhost, "info", plain}).out));
    EXPECT_EQ(run({kKwhost, "dump", rmi}).out, run({kKwhost, "dump", plain}).out);

    // write gives the plain Standard MIDI File, the same bytes as from the plain file.
    ASSERT_EQ(run({kKwhost, "write", rmi, out("from_rmi.mid")}).status, 0);
    ASSERT_EQ(run({kKwhost, "write", plain, out("from_mid.mid")}).status, 0);
    EXPECT_EQ(readFile(out("from_rmi.mid")), readFile(out("from_mid.mid")));
    // Equal contents alone would also hold for two empty files; the header tag proves that a MIDI
    // file was written and that it has no RIFF header.
    EXPECT_EQ(readFile(out("from_rmi.mid")).substr(0, 4), "MThd");

    RunResult roll = run({kKwhost, "roll", rmi, "-o", out("roll.svg")});
    EXPECT_EQ(roll.status, 0) << roll.err;
}

// The label becomes part of the test name, so labels must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RiffFiles, ::testing::ValuesIn(riffCases()),
                         [](const auto &p) { return std::string(p.param.label); });

TEST_F(FilesFromTheWild, RiffMidiFilePlaysThroughTheMonitor) {
    Bytes song = readBytes(kFixtures + "/two_tracks.mid");
    std::string rmi = file("song.rmi", riff("RMID", {{"data", song}}));
    RunResult r = run({kKwhost, "play", rmi, "--from", "2:3:0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("riff        RMID form"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("note on C5"), std::string::npos) << r.out;
}

// --- Truncated files ---------------------------------------------------------

// A format 0 file built event by event, with the offset just past each
// event: running status, system exclusive, meta events and delta times of
// one to three bytes, events of one to nine bytes.
struct BuiltFile {
    Bytes bytes;
    // The end-of-track event is not among them, so a file cut just before it still counts as
    // having all its events.
    std::vector<size_t> eventEnds;  // offset after each stored event, in file order
};

BuiltFile smallFormat0() {
    // Each entry is a delta time followed by the event. Delta times hold seven bits a byte: 81 40
    // is 1 * 128 + 64 = 192 ticks, and 81 80 00 is 16384. The entry 60 3E 64 has no status byte
    // and takes over the 90 of the entry before it.
    const std::vector<Bytes> events = {
        {0x00, 0xFF, 0x03, 0x04, 'S', 'o', 'n', 'g'},
        {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
        {0x00, 0xC0, 0x05},
        {0x00, 0x90, 0x3C, 0x64},
        {0x60, 0x3E, 0x64},  // running status
        {0x81, 0x40, 0x80, 0x3C, 0x40},
        {0x00, 0xF0, 0x04, 0x7E, 0x7F, 0x09, 0xF7},
        {0x10, 0x80, 0x3E, 0x00},  // running status ended at the sysex
        {0x00, 0x90, 0x40, 0x50},
        {0x81, 0x80, 0x00, 0xE0, 0x00, 0x40},
        {0x30, 0x80, 0x40, 0x00},
    };
    BuiltFile f;
    // The header takes 14 bytes (format 0, one track, 96 ticks per quarter note) and the track
    // chunk's tag and length take 8, so the events start at offset 22. The length at offsets 18 to
    // 21 is filled in below, once the events are there.
    f.bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    for (const Bytes &e : events) {
        f.bytes.insert(f.bytes.end(), e.begin(), e.end());
        f.eventEnds.push_back(f.bytes.size());
    }
    f.bytes.insert(f.bytes.end(), {0x00, 0xFF, 0x2F, 0x00});
    uint32_t len = uint32_t(f.bytes.size() - 22);
    // High byte first, as MIDI files store it. The events and the end of track take 59 bytes here,
    // giving 00 00 00 3B.
    for (int i = 0; i < 4; ++i) f.bytes[18 + i] = uint8_t(len >> (8 * (3 - i)));
    return f;
}

TEST_F(FilesFromTheWild, EveryPrefixRepairedHoldsExactlyItsCompleteEvents) {
    BuiltFile whole = smallFormat0();
    std::string full = file("full.mid", whole.bytes);
    RunResult fullDump = run({kKwhost, "dump", full});
    ASSERT_EQ(fullDump.status, 0) << fullDump.err;
    std::vector<std::string> all = lines(fullDump.out);
    // One heading line and one line per event; lines() has already dropped the closing one. The
    // comparisons below rely on this one-to-one match of lines and events.
    ASSERT_EQ(all.size(), 1 + whole.eventEnds.size());

    // Each prefix repaired into its own file; then one dump of them all.
    std::vector<std::string> repairedFiles;
    std::vector<size_t> lengths;
    for (size_t k = 0; k < whole.bytes.size(); ++k) {
        SCOPED_TRACE("prefix of " + std::to_string(k) + " bytes");
        std::string cut = file("cut.mid", Bytes(whole.bytes.begin(), whole.bytes.begin() + k));
        std::string repaired = out("repaired-" + std::to_string(k) + ".mid");
        RunResult w = run({kKwhost, "write", "--repair", cut, repaired});
        // From 14 bytes on the header is whole and the repair must succeed, even where the track
        // chunk's own tag or length is cut; such a file simply has no events.
        if (k < 14) {
            // Not even the header is there.
            EXPECT_EQ(w.status, 1);
            EXPECT_NE(w.err.find("not a Standard MIDI File"), std::string::npos) << w.err;
            continue;
        }
        ASSERT_EQ(w.status, 0) << w.err;
        repairedFiles.push_back(repaired);
        lengths.push_back(k);
    }
    // A single run dumps all the repaired files, which saves starting the program once more for
    // each prefix.
    std::vector<std::string> dump = {kKwhost, "dump"};
    dump.insert(dump.end(), repairedFiles.begin(), repairedFiles.end());
    RunResult d = run(dump);
    ASSERT_EQ(d.status, 0) << d.err;
    const auto dumped = dumpSections(d.out, repairedFiles);
    for (size_t i = 0; i < repairedFiles.size(); ++i) {
        const size_t k = lengths[i];
        SCOPED_TRACE("prefix of " + std::to_string(k) + " bytes");
        // An event counts when its last byte lies inside the prefix. With k = 50 the ends 30, 37,
        // 40, 44 and 47 fit and 52 does not, so five events and the heading are expected.
        size_t complete = 0;
        while (complete < whole.eventEnds.size() && whole.eventEnds[complete] <= k) ++complete;
        // The lookup with at() below throws on a missing key, so the test has to stop here first.
        ASSERT_TRUE(dumped.count(repairedFiles[i]));
        EXPECT_EQ(lines(dumped.at(repairedFiles[i])),
                  std::vector<std::string>(all.begin(), all.begin() + 1 + complete));
    }
    // Without --repair a cut-off track is left out whole, as the library reads it.
    std::string cut = file("cut.mid", Bytes(whole.bytes.begin(), whole.bytes.end() - 10));
    std::string plain = out("plain.mid");
    ASSERT_EQ(run({kKwhost, "write", cut, plain}).status, 0);
    // Just the heading is left, although nine of the eleven events lie complete in the 71 bytes of
    // the cut file.
    EXPECT_EQ(lines(run({kKwhost, "dump", plain}).out).size(), 1u);
}

// Offsets just past each event of the first track chunk, walked without the
// library: the events that lie complete before `cut`.
size_t eventsCompleteBefore(const Bytes &b, size_t cut) {
    // The walk starts behind a 14-byte header and the 8 bytes of tag and length, so it holds for
    // files whose track chunk follows the header directly.
    size_t p = 22, count = 0;
    uint8_t running = 0;
    // Reads a variable-length number and moves `at` past it: a set high bit means that another
    // byte follows. It stops at the end of the data if the number is cut off there.
    auto vlq = [&](size_t &at) {
        uint32_t v = 0;
        while (at < b.size() && (b[at] & 0x80)) v = (v << 7) | (b[at++] & 0x7F);
        return at < b.size() ? (v << 7) | b[at++] : v;
    };
    while (p < b.size()) {
        vlq(p);
        uint8_t s = b[p];
        // A byte below 0x80 is already the first data byte of an event under running status, so
        // the position must not move past it.
        if (s < 0x80) {
            s = running;
        } else {
            ++p;
        }
        if (s == 0xFF) {
            uint8_t type = b[p++];
            uint32_t n = vlq(p);
            p += n;
            // Leaves before the count goes up: the end of track is no event here, just as lines()
            // leaves out the closing line of a dump.
            if (type == 0x2F) break;
        } else if (s == 0xF0 || s == 0xF7) {
            uint32_t n = vlq(p);
            p += n;
            // A system exclusive event ends running status.
            running = 0;
        } else {
            running = s;
            // The mask matches statuses C0 to DF, program change and channel pressure, which have
            // one data byte; the other channel messages have two.
            p += (s & 0xE0) == 0xC0 ? 1 : 2;
        }
        // Tested after the whole event was stepped over, so an event that ends exactly at the cut
        // still counts. Later events end later still, and the walk can stop.
        if (p > cut) break;
        ++count;
    }
    return count;
}

TEST_F(FilesFromTheWild, CorpusFileCutAt60PercentKeepsTheEventsBeforeTheCut) {
    std::string name = std::string(KW_SOURCE_DIR) + "/tests/midilib/corpus/test-all-gm-sounds.mid";
    Bytes whole = readBytes(name);
    ASSERT_GT(whole.size(), 1000u);
    // The explicit length 2 is needed: without it the string would end at its first NUL and be
    // empty.
    ASSERT_EQ(std::string(whole.begin() + 8, whole.begin() + 10), std::string("\0\0", 2))
        << "format 0: one track chunk";
    size_t at = whole.size() * 6 / 10;
    std::string cut = file("cut.mid", Bytes(whole.begin(), whole.begin() + at));

    RunResult info = run({kKwhost, "info", cut});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("events      0\n"), std::string::npos) << info.out;
    // With a single track chunk that runs to the end of the file, both numbers follow from file
    // sizes by taking off the 22 bytes before the first event.
    EXPECT_NE(info.out.find("reading stopped at the MTrk chunk at offset 14: it claims " +
                            std::to_string(whole.size() - 22) + " data bytes, the file holds " +
                            std::to_string(at - 22) + " of them"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("'kwhost write --repair FILE OUT' recovers"), std::string::npos);

    std::string repaired = out("repaired.mid");
    RunResult w = run({kKwhost, "write", "--repair", cut, repaired});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find("repaired    the MTrk chunk at offset 14"), std::string::npos) << w.out;

    std::vector<std::string> kept = lines(run({kKwhost, "dump", repaired}).out);
    std::vector<std::string> all = lines(run({kKwhost, "dump", name}).out);
    size_t before = eventsCompleteBefore(whole, at);
    // Makes sure that the walk got well into the track, so that the comparison below says
    // something.
    ASSERT_GT(before, 100u);
    ASSERT_GE(kept.size(), 1 + before);
    EXPECT_EQ(kept, std::vector<std::string>(all.begin(), all.begin() + long(kept.size())));
    // Ties the number that info promises to what the repair really delivered: the kept lines
    // without the heading.
    EXPECT_NE(info.out.find("recovers " + std::to_string(kept.size() - 1) + " more events"),
              std::string::npos);
}

TEST_F(FilesFromTheWild, RepairOfAWholeFileChangesNothing) {
    std::string out1 = out("plain.mid"), out2 = out("repaired.mid");
    std::string in = kFixtures + "/two_tracks.mid";
    ASSERT_EQ(run({kKwhost, "write", in, out1}).status, 0);
    RunResult w = run({kKwhost, "write", "--repair", in, out2});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find("repaired    nothing"), std::string::npos) << w.out;
    // The comparison is with the output of a plain write and not with the input, so only what
    // --repair adds could make a difference.
    EXPECT_EQ(readFile(out1), readFile(out2));
}

TEST_F(FilesFromTheWild, CutRiffMidiFileIsRepairedThroughItsDataChunk) {
    Bytes song = readBytes(kFixtures + "/two_tracks.mid");
    Bytes whole = riff("RMID", {{"data", song}});
    // Cut inside the second track: the data chunk and the track both run past the end.
    size_t at = 20 + 100;
    std::string rmi = file("cut.rmi", Bytes(whole.begin(), whole.begin() + at));
    std::string repaired = out("repaired.mid");
    RunResult w = run({kKwhost, "write", "--repair", rmi, repaired});
    ASSERT_EQ(w.status, 0) << w.err;
    EXPECT_NE(w.out.find("the RIFF data chunk at offset 12: it claims 136 bytes, the file holds "
                         "100 of them"),
              std::string::npos)
        << w.out;
    EXPECT_NE(w.out.find("the MTrk chunk at offset 93"), std::string::npos) << w.out;
    RunResult d = run({kKwhost, "dump", repaired});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_GT(lines(d.out).size(), 6u) << "the first track and the start of the second";
}

}  // namespace
