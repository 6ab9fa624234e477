// kwhost roll: the SVG is well-formed XML (read back by xmllint) with one bar
// per note; the PNG is a PNG of the size reported.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <tuple>

#include "kwmidi.h"
#include "paths.h"
#include "roll/roll_layout.h"
#include "run_command.h"

using namespace kw::test;

namespace {

int noteStarts(const std::string &path) {
    std::string bytes = readFile(path);
    MIDISong song{};
    MIDIParse(reinterpret_cast<const uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()),
              &song);
    int n = 0;
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if ((e->status & 0xF0) == 0x90 && e->length == 2 && e->data[1] != 0) ++n;
    MIDIDrop(&song);
    return n;
}

bool haveXmllint() { return std::system("xmllint --version >/dev/null 2>&1") == 0; }

TEST(Roll, SvgIsWellFormedWithOneBarPerNote) {
    if (!haveXmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    std::string dir = makeTempDir();
    for (const std::string &song :
         {kDemoSong, kFixtures + "/two_tracks.mid", kFixtures + "/odd.mid"}) {
        SCOPED_TRACE(song);
        std::string svg = dir + "/roll.svg";
        RunResult r = run({kKwhost, "roll", song, "-o", svg});
        ASSERT_EQ(r.status, 0) << r.err;
        RunResult wellFormed = run({"/usr/bin/xmllint", "--noout", svg});
        EXPECT_EQ(wellFormed.status, 0) << wellFormed.err;
        RunResult count = run(
            {"/usr/bin/xmllint", "--xpath", "count(//*[local-name()='rect'][@class='note'])", svg});
        ASSERT_EQ(count.status, 0) << count.err;
        EXPECT_EQ(std::atoi(count.out.c_str()), noteStarts(song));
        std::remove(svg.c_str());
    }
    rmdir(dir.c_str());
}

TEST(Roll, SvgShowsMeasuresAndTracks) {
    if (!haveXmllint()) GTEST_SKIP() << "xmllint (libxml2-utils) is not installed";
    std::string dir = makeTempDir();
    std::string svg = dir + "/roll.svg";
    ASSERT_EQ(run({kKwhost, "roll", kDemoSong, "-o", svg}).status, 0);
    // Nine measures: four of 4/4, four of 3/4, one of 4/4.
    RunResult measures = run(
        {"/usr/bin/xmllint", "--xpath", "count(//*[local-name()='rect'][@class='measure'])", svg});
    EXPECT_EQ(std::atoi(measures.out.c_str()), 9);
    std::string text = readFile(svg);
    for (const char *label : {">track 1 Piano<", ">track 2 Bass<", ">track 3 Drums<", ">9<"})
        EXPECT_NE(text.find(label), std::string::npos) << label;
    std::remove(svg.c_str());
    rmdir(dir.c_str());
}

TEST(Roll, PngHasTheReportedSize) {
    std::string dir = makeTempDir();
    std::string png = dir + "/roll.png";
    RunResult r = run({kKwhost, "roll", kDemoSong, "-o", png});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string bytes = readFile(png);
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    auto be32 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<uint8_t>(bytes[at])) << 24 |
               static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
               static_cast<unsigned>(static_cast<uint8_t>(bytes[at + 2])) << 8 |
               static_cast<uint8_t>(bytes[at + 3]);
    };
    std::string size = std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + " pixels";
    EXPECT_NE(r.out.find(size), std::string::npos) << r.out << " vs " << size;
    std::remove(png.c_str());
    rmdir(dir.c_str());
}

// A start without its own end lasts until the next start or end of the same
// key on the same channel; only one with neither after it lasts to the end
// of the song (its end-of-track event).
TEST(Roll, UnpairedStartEndsAtTheNextEventOfItsKey) {
    const std::vector<uint8_t> track{
        0x00, 0x90, 60,   0x40,        // 0: C4 struck twice at once, one end
        0x00, 0x90, 60,   0x40,        //
        0x00, 0x90, 65,   0x40,        // 0: F4 on channel 1, never ended
        0x60, 0x80, 60,   0x40,        // 96
        0x00, 0x91, 65,   0x40,        // 96: F4 on channel 2, ended at 192
        0x00, 0x90, 62,   0x40,        // 96: D4, struck again at 192 before its end
        0x60, 0x81, 65,   0x40,        // 192
        0x00, 0x90, 62,   0x40,        // 192
        0x60, 0x80, 62,   0x40,        // 288
        0x00, 0x90, 64,   0x40,        // 288: E4, never ended
        0x83, 0x60, 0xFF, 0x2F, 0x00,  // end of track at 768
    };
    std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
                               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(track.size())};
    bytes.insert(bytes.end(), track.begin(), track.end());
    std::string dir = makeTempDir();
    std::string path = dir + "/doubled.mid";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));

    kw::host::SongFile file;
    std::string error;
    ASSERT_TRUE(file.load(path, error)) << error;
    kw::host::Roll roll = kw::host::layoutRoll(file, 20000);
    // (channel, key, start) -> end
    std::multimap<std::tuple<unsigned, unsigned, uint32_t>, uint32_t> ends;
    for (const kw::host::RollNote &n : roll.notes)
        ends.emplace(std::make_tuple(n.channel, n.key, n.startTick), n.endTick);
    std::multimap<std::tuple<unsigned, unsigned, uint32_t>, uint32_t> expected{
        {{1, 60, 0}, 96},   {{1, 60, 0}, 96},    {{1, 65, 0}, 768},   {{2, 65, 96}, 192},
        {{1, 62, 96}, 192}, {{1, 62, 192}, 288}, {{1, 64, 288}, 768},
    };
    EXPECT_EQ(ends, expected);
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

}  // namespace
