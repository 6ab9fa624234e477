// kwhost dump --csv / --json and kwhost undump: every real file goes through
// the table and back without a change, the JSON and the CSV agree with an
// independent reader of each, the events agree with midicsv's, and a
// malformed table is refused with its line and leaves no file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dump_sections.h"
#include "paths.h"
#include "run_command.h"

using namespace kw::test;

namespace {

// The line break belongs to the constant, so a comparison with it covers the whole first line, and
// a table can be made by appending records to it.
const std::string kColumns = "record,track,tick,ms,musical,status,type,length,data,words\n";

// Every real MIDI file at hand: the reader corpus, the examples, the fixtures.
std::vector<std::string> realFiles() {
    // The search does not enter subdirectories, and the extension must be ".mid" in lower case.
    std::vector<std::string> files;
    for (const char *dir : {"/tests/midilib/corpus", "/examples", "/tests/host/fixtures"})
        for (const auto &entry :
             std::filesystem::directory_iterator(std::string(KW_SOURCE_DIR) + dir))
            if (entry.path().extension() == ".mid") files.push_back(entry.path().string());
    // directory_iterator gives no fixed order. Sorting makes runs repeatable, and dumpSections
    // needs its list in the order in which the files were dumped.
    std::sort(files.begin(), files.end());
    return files;
}

void writeText(const std::string &path, const std::string &text) {
    // Binary mode writes line ends as given, which matters for the tables with CRLF.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Each test gets a directory of its own. TearDown also runs after a failed ASSERT, so the files
// are removed then too.
class Scratch : public ::testing::Test {
  protected:
    void SetUp() override { dir = makeTempDir(); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

using DumpCsv = Scratch;

std::vector<std::string> command(std::vector<std::string> words,
                                 const std::vector<std::string> &files) {
    // `words` is a copy, so the caller's list stays as it was; the files follow the options in the
    // order given.
    words.insert(words.end(), files.begin(), files.end());
    return words;
}

// Each file is dumped together with the others (one process for all of them,
// which also shows that a dump of several files is the dumps of each), then
// built back from its own table.
TEST_F(DumpCsv, EveryRealFileComesBackFromItsTable) {
    std::vector<std::string> files = realFiles();
    // Without a lower bound, empty directories would let the loops below pass with next to nothing
    // checked.
    ASSERT_GT(files.size(), 70u);
    const RunResult csvAll = run(command({kKwhost, "dump", "--csv"}, files));
    EXPECT_EQ(csvAll.status, 1) << csvAll.err;  // two files are no MIDI files
    // The three forms are cut up by the same file list, so one path finds the table, the plain
    // text and the JSON of a file.
    const auto csv = dumpSections(csvAll.out, files);
    const auto plain = dumpSections(run(command({kKwhost, "dump"}, files)).out, files);
    const auto json = dumpSections(run(command({kKwhost, "dump", "--json"}, files)).out, files);
    int refused = 0;
    std::vector<std::string> read, rebuilt, written;
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        // A refused file has no section, so its absence from the map is the sign of refusal. It
        // must then be named in the error output.
        if (!csv.count(file)) {
            // Only the files that are no MIDI file at all are refused.
            EXPECT_NE(csvAll.err.find(file + ": not a Standard MIDI File"), std::string::npos)
                << csvAll.err;
            ++refused;
            continue;
        }
        const std::string &table = csv.at(file);
        ASSERT_EQ(table.compare(0, kColumns.size(), kColumns), 0);
        // Checked before at(), which would throw and end the test without naming the file.
        ASSERT_TRUE(plain.count(file) && json.count(file));
        // All results of a file share its stem, so stems must differ across the three directories.
        // Two equal ones would overwrite each other and make the count from the Python check too
        // small.
        const std::string name = dir + "/" + std::filesystem::path(file).stem().string();
        writeText(name + ".csv", table);
        writeText(name + ".json", json.at(file));
        RunResult undump = run({kKwhost, "undump", name + ".csv", name + ".mid"});
        ASSERT_EQ(undump.status, 0) << undump.err;
        // `read` and `rebuilt` grow together, so index i means the same song in both.
        read.push_back(file);
        rebuilt.push_back(name + ".mid");
        // Files that `write` does not accept are left out of the byte comparison, without failing
        // the test.
        if (run({kKwhost, "write", file, name + ".written.mid"}).status == 0)
            written.push_back(name + ".written.mid");
    }
    // The file built back dumps as the original did, as a table and in words.
    const auto rebuiltCsv =
        dumpSections(run(command({kKwhost, "dump", "--csv"}, rebuilt)).out, rebuilt);
    const auto rebuiltPlain = dumpSections(run(command({kKwhost, "dump"}, rebuilt)).out, rebuilt);
    // The original and the file built back are compared by their dumps, not by their bytes. Bytes
    // are compared only for the files made by `write`, further down.
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(read[i]);
        ASSERT_TRUE(rebuiltCsv.count(rebuilt[i]) && rebuiltPlain.count(rebuilt[i]));
        EXPECT_EQ(rebuiltCsv.at(rebuilt[i]), csv.at(read[i]));
        EXPECT_EQ(rebuiltPlain.at(rebuilt[i]), plain.at(read[i]));
    }
    // A file that `write` made comes back byte for byte.
    const auto writtenCsv =
        dumpSections(run(command({kKwhost, "dump", "--csv"}, written)).out, written);
    for (const std::string &file : written) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(writtenCsv.count(file));
        // The suffixes are added to the full name, so "a.written.mid" gets "a.written.mid.table"
        // and "a.written.mid.again" and nothing made earlier is overwritten.
        writeText(file + ".table", writtenCsv.at(file));
        ASSERT_EQ(run({kKwhost, "undump", file + ".table", file + ".again"}).status, 0);
        EXPECT_EQ(readFile(file + ".again"), readFile(file));
    }
    EXPECT_EQ(refused, 2);  // test-empty-file.mid, test-not-a-midi-file.mid

    // Python's csv and json modules read every table: RFC 4180 quoting holds,
    // the JSON is valid, and both carry the same records field for field.
    writeText(dir + "/check.py", R"(import csv, json, pathlib, sys
names = ["record", "track", "tick", "ms", "musical", "status", "type", "length", "data", "words"]
checked = 0
for j in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    rows = list(csv.reader(open(j.with_suffix(".csv"), newline="", encoding="latin-1")))
    assert rows[0] == names, rows[0]
    records = json.load(open(j, encoding="utf-8"))["records"]
    assert len(records) == len(rows) - 1, (j, len(records), len(rows))
    for row, rec in zip(rows[1:], records):
        assert len(row) == 10, (j, row)
        for name, field in zip(names, row):
            value = rec.get(name)
            want = "" if value is None else str(value)
            assert want == field, (j, name, want, field)
    checked += 1
print(checked)
)");
    // The script pairs each .json with the .csv of the same stem. It reads the CSV as latin-1, in
    // which every byte is a character, so text in an unknown encoding can't stop it. A JSON field
    // that is absent or null must be an empty field in the CSV; other values are compared as
    // strings.
    RunResult py = run({"/usr/bin/python3", dir + "/check.py", dir});
    EXPECT_EQ(py.status, 0) << py.err;
    // The script prints how many pairs it checked. Comparing that with the files not refused shows
    // that it did not pass by finding too few.
    EXPECT_EQ(py.out, std::to_string(files.size() - 2) + "\n");
}

// The first nine fields of each record: none of them is ever quoted.
std::vector<std::vector<std::string>> records(const std::string &csv) {
    // The words field is left unread, so its commas and quotes don't matter. Each line must hold
    // at least nine commas.
    std::vector<std::vector<std::string>> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // the column line
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t at = 0;
        // Empty fields keep their place: "event,1,96,500,1:2:0,80,,2,3C40,..." gives "80" at index
        // 5, "" at 6, "2" at 7 and "3C40" at 8.
        for (int i = 0; i < 9; ++i) {
            size_t comma = line.find(',', at);
            f.push_back(line.substr(at, comma - at));
            at = comma + 1;
        }
        out.push_back(f);
    }
    return out;
}

std::string hexOf(const std::vector<int> &bytes) {
    // Two capital digits a byte, as the dump writes its data, so the strings compare directly:
    // {0x90, 60, 100} gives "903C64". Values must be from 0 to 255, which also keeps the text
    // within `buf`.
    std::string s;
    char buf[4];
    for (int b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

// midicsv's records per track (from 0), as "tick kind": channel messages,
// system exclusive and tempo with their bytes, the end of track, other meta
// events as "meta".
std::map<int, std::vector<std::string>> peerEvents(const std::string &midicsv) {
    // The value is the status byte for channel 0; the channel number is added to it, so Note_on_c
    // on channel 2 gives 92.
    const std::map<std::string, int> channel = {
        {"Note_off_c", 0x80},  {"Note_on_c", 0x90}, {"Poly_aftertouch_c", 0xA0},
        {"Control_c", 0xB0},   {"Program_c", 0xC0}, {"Channel_aftertouch_c", 0xD0},
        {"Pitch_bend_c", 0xE0}};
    std::map<int, std::vector<std::string>> out;
    std::istringstream in(midicsv);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        // midicsv puts a blank after each comma, which is cut off here. Commas inside quoted text
        // split too, but a text event needs only its first three fields. A piece must hold
        // something other than blanks, or substr would throw.
        for (std::string x; std::getline(fields, x, ',');)
            f.push_back(x.substr(x.find_first_not_of(' ')));
        if (f.size() < 3) continue;
        const std::string &type = f[2];
        // These lines describe the file and its tracks rather than events, and ownEvents has no
        // counterpart for them.
        if (type == "Header" || type == "Start_track" || type == "End_of_file") continue;
        std::string kind;
        if (auto c = channel.find(type); c != channel.end()) {
            std::vector<int> bytes{c->second + std::stoi(f[3])};
            // midicsv gives the bend as one 14-bit number, while the file holds the low seven bits
            // first. The centre, 8192, becomes 00 40, so on channel 0 the kind is "E00040".
            if (type == "Pitch_bend_c") {
                int v = std::stoi(f[4]);
                bytes.insert(bytes.end(), {v & 0x7F, v >> 7});
            } else {
                for (size_t i = 4; i < f.size(); ++i) bytes.push_back(std::stoi(f[i]));
            }
            kind = hexOf(bytes);
        } else if (type == "System_exclusive") {
            // Field 3 is the length, so the data starts at field 4. F0 is put in front because
            // ownEvents joins the status and the data in the same way.
            std::vector<int> bytes{0xF0};
            for (size_t i = 4; i < f.size(); ++i) bytes.push_back(std::stoi(f[i]));
            kind = hexOf(bytes);
        } else if (type == "Tempo") {
            // The tempo is one number of microseconds per quarter note, split into its three
            // bytes: 500000 is 07A120 in hex, so the kind is "FF5107A120".
            int t = std::stoi(f[3]);
            kind = "FF51" + hexOf({t >> 16, (t >> 8) & 0xFF, t & 0xFF});
        } else if (type == "End_track") {
            kind = "end";
        } else {
            // The two programs write the contents of these events differently, so only their
            // track, tick and place in the order are compared.
            kind = "meta";
        }
        // midicsv counts tracks from 1 and the dump from 0. Events are added in the order read, so
        // the comparison also covers their order within a track.
        out[std::stoi(f[0]) - 1].push_back(f[1] + " " + kind);
    }
    return out;
}

std::map<int, std::vector<std::string>> ownEvents(const std::string &csv) {
    // Builds the same strings as peerEvents from the dump's own fields: track in r[1], tick in
    // r[2], status in r[5], meta type in r[6], data in r[8]. A note on at tick 0 becomes "0
    // 903C64".
    std::map<int, std::vector<std::string>> out;
    for (const auto &r : records(csv)) {
        // Header and chunk records belong to no track, so they are passed over before r[1] is read
        // as a number.
        if (r[0] != "event" && r[0] != "end") continue;
        std::string kind;
        if (r[0] == "end")
            kind = "end";
        else if (r[5] == "FF")
            kind = r[6] == "51" ? "FF51" + r[8] : "meta";
        else
            kind = r[5] + r[8];
        out[std::stoi(r[1])].push_back(r[2] + " " + kind);
    }
    return out;
}

TEST(DumpCsvPeer, EventsAndTrackEndsAgreeWithMidicsv) {
    if (access("/usr/bin/midicsv", X_OK) != 0) GTEST_SKIP() << "midicsv is not installed";
    const std::string corpus = std::string(KW_SOURCE_DIR) + "/tests/midilib/corpus/";
    for (const std::string &file :
         {kDemoSong, corpus + "test-karaoke-kar.mid",
          corpus + "test-rpn-00-00-pitch-bend-range.mid", corpus + "test-silence-end-of-track.mid",
          corpus + "test-sysex-7x-08-0x-scale-tuning.mid"}) {
        SCOPED_TRACE(file);
        RunResult peer = run({"/usr/bin/midicsv", file});
        ASSERT_EQ(peer.status, 0) << peer.err;
        RunResult own = run({kKwhost, "dump", "--csv", file});
        ASSERT_EQ(own.status, 0) << own.err;
        std::map<int, std::vector<std::string>> expected = peerEvents(peer.out);
        // Two empty maps would be equal, so the peer's output must have given at least one event.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(ownEvents(own.out), expected);
    }
}

using Undump = Scratch;

// What a user writes by hand, or a spreadsheet saves: every field quoted,
// CRLF line ends, a line break and quotes inside the words, blank lines,
// events out of time order, and a track that ends after its last event.
TEST_F(Undump, ReadsAQuotedTableAndKeepsTheTrackEnd) {
    // The header bytes 0001 0002 0060 mean format 1, two tracks and 96 ticks per quarter note, so
    // the table needs end records for tracks 0 and 1.
    std::string table = dir + "/song.csv", song = dir + "/song.mid";
    writeText(
        table,
        "\"record\",\"track\",\"tick\",\"ms\",\"musical\",\"status\",\"type\",\"length\","
        "\"data\",\"words\"\r\n"
        "\"header\",\"\",\"\",\"\",\"\",\"\",\"\",\"6\",\"000100020060\",\"any, \"\"words\"\"\r\n"
        "on two lines\"\r\n"
        "\r\n"
        "\"event\",\"1\",\"96\",\"\",\"\",\"80\",\"\",\"2\",\"3C40\",\"\"\r\n"
        "\"event\",\"1\",\"0\",\"\",\"\",\"90\",\"\",\"2\",\"3c64\",\"\"\r\n"
        "\"event\",\"0\",\"0\",\"\",\"\",\"FF\",\"03\",\"3\",\"612C62\",\"\"\r\n"
        "\"end\",\"0\",\"0\",\"\",\"\",\"FF\",\"2F\",\"0\",\"\",\"\"\r\n"
        "\"end\",\"1\",\"384\",\"\",\"\",\"FF\",\"2F\",\"0\",\"\",\"\"\r\n");
    RunResult r = run({kKwhost, "undump", table, song});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Only some of the fields decide the result: ms, musical and words were empty or arbitrary in
    // the table and are worked out anew here. Without a tempo event a quarter note lasts 500 ms,
    // so tick 96 is at 500 ms and tick 384 at 2000 ms, the start of bar 2. The events come out by
    // track and tick, and 3c64 in capitals.
    EXPECT_EQ(run({kKwhost, "dump", "--csv", song}).out,
              kColumns +
                  "header,,,,,,,6,000100020060,\"format 1, 2 tracks, 96 ticks per quarter note\"\n"
                  "event,0,0,0,1:1:0,FF,03,3,612C62,\"track name \"\"a,b\"\"\"\n"
                  "end,0,0,0,1:1:0,FF,2F,0,,end of track\n"
                  "event,1,0,0,1:1:0,90,,2,3C64,ch 1 note on C4 (60) velocity 100\n"
                  "event,1,96,500,1:2:0,80,,2,3C40,ch 1 note off C4 (60) velocity 64\n"
                  "end,1,384,2000,2:1:0,FF,2F,0,,end of track\n");
    // The end of track stands where the table put it, as another reader sees it.
    if (access("/usr/bin/midicsv", X_OK) == 0) {
        // Track 1 of the table is track 2 for midicsv.
        EXPECT_NE(run({"/usr/bin/midicsv", song}).out.find("2, 384, End_track"), std::string::npos);
    }
}

struct BadTable {
    // Used as the name of the test, so it must be unique and made of letters, digits and
    // underscores. "no_column_line" also makes the test leave the column line out.
    const char *label;
    std::string body;  // after the column line (line 1)
    const char *message;
};

class UndumpRefuses : public ::testing::TestWithParam<BadTable> {};

const std::string kHeader = "header,,,,,,,6,000000010060,\n";
// Ends track 0 at tick 96; events of the cases that should fail for another reason lie at or
// before that tick.
const std::string kEnd = "end,0,96,,,FF,2F,0,,\n";

TEST_P(UndumpRefuses, NamesTheLineAndWritesNothing) {
    const BadTable &c = GetParam();
    std::string dir = makeTempDir();
    std::string table = dir + "/bad.csv", out = dir + "/out.mid";
    bool noColumns = std::string(c.label) == "no_column_line";
    writeText(table, (noColumns ? "" : kColumns) + c.body);
    // The output exists beforehand, so the test can tell a file left alone from one emptied or
    // replaced before the table was refused.
    writeText(out, "old");
    RunResult r = run({kKwhost, "undump", table, out});
    EXPECT_EQ(r.status, 1);
    // The whole error output is compared, so a second message or a different line number fails as
    // well.
    EXPECT_EQ(r.err, "kwhost: " + table + ": " + c.message + "\n");
    EXPECT_EQ(readFile(out), "old");
    // Only bad.csv and out.mid may be there; a temporary file left behind would be a third entry.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 2);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndumpRefuses,
    ::testing::Values(
        BadTable{"no_column_line", kHeader,
                 "line 1: expected the column line "
                 "'record,track,tick,ms,musical,status,type,length,"
                 "data,words'"},
        BadTable{"field_count", kHeader + "event,0,0,,,90,,2,3C64\n" + kEnd,
                 "line 3: 9 fields, expected 10 "
                 "(record,track,tick,ms,musical,status,type,length,data,words)"},
        BadTable{"unknown_record", kHeader + "note,0,0,,,90,,2,3C64,\n",
                 "line 3: unknown record 'note' (expected header, chunk, event or end)"},
        BadTable{"odd_hex", kHeader + "event,0,0,,,90,,2,3C6,\n" + kEnd,
                 "line 3: data is not bytes in hex digits (two digits a byte, nothing between)"},
        BadTable{"length_mismatch", kHeader + "event,0,0,,,F0,,3,7E7FF7F7,\n" + kEnd,
                 "line 3: length 3 but data holds 4 bytes"},
        BadTable{"system_status", kHeader + "event,0,0,,,F1,,1,00,\n" + kEnd,
                 "line 3: status F1 is not a channel message (80-EF), system exclusive (F0, "
                 "F7) or meta event (FF)"},
        BadTable{"channel_length", kHeader + "event,0,0,,,C0,,2,0101,\n" + kEnd,
                 "line 3: a channel message with status C0 has 1 data byte"},
        BadTable{"end_as_event", kHeader + "event,0,0,,,FF,2F,0,,\n" + kEnd,
                 "line 3: an end-of-track event is an end record, not an event"},
        BadTable{"track_number", kHeader + "event,32767,0,,,90,,2,3C64,\n",
                 "line 3: track '32767' is not a number from 0 to 32766"},
        BadTable{"no_end_record", kHeader + kEnd + "event,1,0,,,90,,2,3C64,\n",
                 "line 4: event of track 1, which has no end record"},
        BadTable{"track_gap", kHeader + "end,1,0,,,FF,2F,0,,\n",
                 "line 3: no end record for track 0: tracks are numbered from 0 without gaps"},
        BadTable{"end_too_early", kHeader + "event,0,200,,,90,,2,3C64,\n" + kEnd,
                 "line 4: track 0 ends at tick 96 before its event at tick 200"},
        BadTable{"second_end", kHeader + kEnd + kEnd,
                 "line 4: a second end record for track 0 (the first is on line 3)"},
        BadTable{"no_header", kEnd, "line 2: no header record"},
        BadTable{"empty_header", "header,,,,,,,0,,\n" + kEnd,
                 "line 2: a header record holds at least one byte"},
        BadTable{"second_header", kHeader + kHeader,
                 "line 3: a second header record (the "
                 "first is on line 2)"},
        BadTable{"track_chunk", kHeader + "chunk,,,,,,,9,4D54726B0000000100,\n",
                 "line 3: a chunk record cannot hold an MThd or MTrk chunk"},
        BadTable{"chunk_length", kHeader + "chunk,,,,,,,9,4A554E4B0000000200,\n",
                 "line 3: a chunk's data is its 4-byte identifier, its length in 4 bytes "
                 "(big-endian) and that many bytes, at least one"},
        BadTable{"open_quote", kHeader + kEnd + "event,0,0,,,90,,2,3C64,\"words\n\n",
                 "line 4: a quoted field is not closed"},
        BadTable{"stray_quote", kHeader + "event,0,0,,,90,,2,3C64,a\"b\n",
                 "line 3: a quote inside a field that does not start with one"}),
    [](const auto &p) { return std::string(p.param.label); });

TEST(DumpTable, OptionsAndUsage) {
    // Wrong usage exits with 2, while a file that can't be read or written exits with 1 in the
    // checks below.
    RunResult both = run({kKwhost, "dump", "--csv", "--json", "short.mid"}, kFixtures);
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("--csv and --json exclude each other"), std::string::npos);
    RunResult one = run({kKwhost, "undump", "only.csv"});
    EXPECT_EQ(one.status, 2);
    EXPECT_NE(one.err.find("expects IN.csv and OUT.mid"), std::string::npos);
    // A table that cannot be written in full is a failure.
    for (const char *option : {"--csv", "--json"}) {
        // Writing to /dev/full fails as on a full disk, and the redirection needs a shell. The
        // paths are not quoted for it, so they must hold no blanks or other characters special to
        // the shell.
        RunResult full =
            run({"/bin/sh", "-c", kKwhost + " dump " + option + " " + kDemoSong + " >/dev/full"});
        EXPECT_EQ(full.status, 1) << option;
        EXPECT_EQ(full.err, "kwhost: standard output: No space left on device\n");
    }
    // The message must name the file as it was given, not as a full path.
    RunResult missing = run({kKwhost, "undump", "missing.csv", "out.mid"}, kFixtures);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "kwhost: missing.csv: No such file or directory\n");
}

}  // namespace
