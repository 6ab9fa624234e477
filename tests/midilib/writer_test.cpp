// The writer: exact bytes for hand-built songs, and what comes back when a
// read image is written again.
#include <gtest/gtest.h>

#include "midilib/song_fixture.h"

namespace kw::test {
namespace {

const Bytes kEot = {0x00, 0xFF, 0x2F, 0x00};

Bytes written(const MIDISong &s) {
    uint8_t *img = nullptr;
    uint32_t n = MIDIUnparse(&s, &img);
    Bytes b(img, img + n);
    std::free(img);
    return b;
}

TEST(MIDIUnparse, EmptySongs) {
    Song zero;  // a zero-filled record is an empty song
    EXPECT_EQ(written(zero), header(0, 0, 0));

    Song dropped;
    MIDIDrop(&dropped);
    EXPECT_EQ(written(dropped), (Bytes{0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 1, 0, 0, 0, 0x60}));

    Song oneTrack;
    MIDIDrop(&oneTrack);
    oneTrack.setTracks(1);
    EXPECT_EQ(
        written(oneTrack),
        cat({header(1, 1, 96), {0x4D, 0x54, 0x72, 0x6B, 0, 0, 0, 4, 0x00, 0xFF, 0x2F, 0x00}}));
}

TEST(MIDIUnparse, RunningStatusAndDeltaTimes) {
    Song s;
    s.format = 1;
    s.division = 96;
    s.add(0, 0, 0x90, {60, 64});
    s.add(0, 128, 0x90, {60, 0});                   // same status: left out
    s.add(0, 128, 0xFF, {0x07, 0xA1, 0x20}, 0x51);  // meta: next status repeated
    s.add(0, 128, 0x90, {62, 64});
    s.add(0, 0x0FFFFFFF + 128, 0x80, {62, 0});                    // largest 4-byte delta
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0xF0, {0x7E, 0xF7});  // a 5-byte delta
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0x80, {62, 0});       // after sysex: repeated
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0xC0, {5});
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0xC0, {6});
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0xC0, {0xC7});  // would read back as a status
    s.add(0, 0x10000000 + 0x0FFFFFFF + 128, 0xC0, {8});
    // One event per line.
    // clang-format off
    Bytes body = {0x00, 0x90, 60, 64,
                  0x81, 0x00, 60, 0,
                  0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                  0x00, 0x90, 62, 64,
                  0xFF, 0xFF, 0xFF, 0x7F, 0x80, 62, 0,
                  0x81, 0x80, 0x80, 0x80, 0x00, 0xF0, 0x02, 0x7E, 0xF7,
                  0x00, 0x80, 62, 0,
                  0x00, 0xC0, 5,
                  0x00, 6,
                  0x00, 0xC0, 0xC7,
                  0x00, 8};
    // clang-format on
    EXPECT_EQ(written(s), cat({header(1, 1, 96), track(cat({body, kEot}))}));
}

TEST(MIDIUnparse, TracksChunksAndStrayEvents) {
    Song s;
    s.format = 0;
    s.division = 96;
    s.setTracks(3);  // format 0 with three tracks stays format 0
    s.add(1, 10, 0x91, {60, 64});
    s.add(0, 20, 0x90, {60, 64});
    s.add(1, 30, 0x91, {60, 0});
    s.add(0, 40, 0xFF, {}, 0x2F);  // an end of track held in the list is written
    s.add(-1, 50, 0x90, {1, 2});   // no chunk for these
    s.add(3, 50, 0x90, {1, 2});
    s.numTracks = 3;
    auto *k = static_cast<MIDIChunk *>(std::malloc(offsetof(MIDIChunk, bytes) + 9));
    const Bytes foreign = chunk("XFIH", {7});
    k->prev = k->next = nullptr;
    k->size = 9;
    std::memcpy(k->bytes, foreign.data(), 9);
    s.firstChunk = s.lastChunk = k;

    Bytes expect =
        cat({header(0, 3, 96), foreign,
             track({0x14, 0x90, 60, 64, 0x14, 0xFF, 0x2F, 0x00, 0x00, 0xFF, 0x2F, 0x00}),
             track({0x0A, 0x91, 60, 64, 0x14, 60, 0, 0x00, 0xFF, 0x2F, 0x00}), track(kEot)});
    EXPECT_EQ(written(s), expect);
}

// Negative values are written as their low 16 bits, as they were read.
TEST(MIDIUnparse, HeaderFieldsAsTheyStand) {
    Song s;
    s.format = 1;
    s.division = static_cast<int16_t>(0xE728);
    s.numTracks = -2;
    Bytes img = written(s);
    EXPECT_EQ(img, (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0xFF, 0xFE, 0xE7, 0x28}));
}

TEST(MIDIUnparse, ReadImageComesBackWithItsEvents) {
    const Bytes image = cat(
        {header(1, 2, 96),
         track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x10, 0xFF, 0x2F, 0x00}),
         chunk("XFIH", {1, 2, 3, 4, 5}),
         track({0x00, 0x90, 60, 64, 0x60, 60, 0, 0x00, 0xF7, 0x01, 0x43, 0x20, 0xFF, 0x2F, 0x00})});
    Song a;
    ASSERT_EQ(a.parse(image), 0);
    Bytes img = written(a);
    // The foreign chunk moves in front of the tracks; each end of track moves
    // to the tick of its track's last event.
    EXPECT_EQ(img, cat({header(1, 2, 96), chunk("XFIH", {1, 2, 3, 4, 5}),
                        track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00}),
                        track({0x00, 0x90, 60, 64, 0x60, 60, 0, 0x00, 0xF7, 0x01, 0x43, 0x00, 0xFF,
                               0x2F, 0x00})}));
    Song b;
    ASSERT_EQ(b.parse(img), 0);
    EXPECT_EQ(events(a), events(b));
    EXPECT_EQ(b.flags, 0u);

    // Sorted, the list gives the same image.
    MIDISort(&a);
    EXPECT_EQ(written(a), img);
}

}  // namespace
}  // namespace kw::test
