// kwhost roll: the SVG is well-formed XML (read back by xmllint) with one bar
// per note; the PNG is a PNG of the size reported.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kwmidi.h"
#include "paths.h"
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

}  // namespace
