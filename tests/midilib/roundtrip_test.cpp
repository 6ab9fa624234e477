// Round trip: for any image the reader accepts, what the writer writes reads
// back as the same events per track (time, status, type, data), and writing
// that again gives the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "kwmidi.h"
#include "midilib/song_files.h"

namespace {

using kw::test::ParsedSong;

void expectRoundTrip(const std::vector<uint8_t> &image, const std::string &what) {
    SCOPED_TRACE(what);
    ParsedSong a(image);
    const kw::test::Tracks fileOrder = kw::test::eventsPerTrack(a.s);
    const std::vector<uint8_t> written = a.write();
    ParsedSong b(written);
    ASSERT_EQ(b.s.numTracks, a.s.numTracks);
    if (a.s.division != 0 && a.s.numTracks > 0) {
        EXPECT_EQ(b.s.format, a.s.format);
    }
    const kw::test::Tracks back = kw::test::eventsPerTrack(b.s);
    for (size_t t = 0; t < fileOrder.size(); ++t) EXPECT_EQ(back[t], fileOrder[t]) << "track " << t;
    // A header the reader cannot take (no tracks, division 0) is written as it
    // stands and read as no header at all, so only a valid one must survive.
    if (a.s.division != 0 && a.s.numTracks > 0) {
        EXPECT_EQ(b.write(), written) << "a second trip changes no byte";
    }

    // The sorted list writes the same tracks as the file order.
    MIDISort(&a.s);
    ParsedSong c(a.write());
    const kw::test::Tracks sorted = kw::test::eventsPerTrack(c.s);
    for (size_t t = 0; t < fileOrder.size(); ++t) {
        bool monotonic = true;
        for (size_t i = 1; i < fileOrder[t].size(); ++i) monotonic &= fileOrder[t][i - 1].mTime <= fileOrder[t][i].mTime;
        if (monotonic) {
            EXPECT_EQ(sorted[t], fileOrder[t]) << "track " << t;
        }
    }
}

TEST(RoundTrip, EveryCorpusFile) {
    auto files = kw::test::midiFilesIn(kw::test::corpusDir());
    ASSERT_FALSE(files.empty()) << kw::test::corpusDir();
    for (const std::string &f : files) expectRoundTrip(kw::test::readBytes(f), f);
}

TEST(RoundTrip, EveryFuzzSeed) {
    auto files = kw::test::midiFilesIn(kw::test::seedsDir());
    ASSERT_FALSE(files.empty()) << kw::test::seedsDir();
    for (const std::string &f : files) expectRoundTrip(kw::test::readBytes(f), f);
}

TEST(RoundTrip, GeneratedSongsReadAsGeneratedAndComeBackTheSame) {
    struct Shape {
        const char *name;
        kw::test::GenOptions options;
    };
    const Shape shapes[] = {
        {"format 1, three tracks", {}},
        {"format 0, one track", {1, 0, 96, 400}},
        {"many short tracks", {40, 1, 480, 12}},
        {"long track, plain sysex", {1, 1, 960, 3000, false, false, false}},
    };
    for (const Shape &sh : shapes)
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(std::string(sh.name) + ", seed " + std::to_string(seed));
            kw::test::GenSong g = kw::test::generateSong(seed, sh.options);
            ParsedSong a(g.image);
            EXPECT_EQ(a.result, 0);
            EXPECT_EQ(a.s.flags, 0u);
            EXPECT_EQ(kw::test::eventsPerTrack(a.s), g.tracks);
            expectRoundTrip(g.image, sh.name);
        }
}

// A corrupt channel message whose data byte has its top bit set: the reader
// takes the bytes as they are, and the writer keeps the status byte of such an
// event under running status, so the bytes come back as they were read.
TEST(RoundTrip, DataByteWithTopBitAfterAStatusByte) {
    const std::vector<uint8_t> image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                        'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                        0x00, 0x90, 0x3C, 0x64, 0x10, 0x80, 0xBC, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    expectRoundTrip(image, "note-off with data byte BC");
}

} // namespace
