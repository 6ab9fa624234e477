// The file reader on byte fixtures: every row is an image written out byte by
// byte with what the song must hold afterwards.
#include <gtest/gtest.h>
#include <malloc.h>

#include "midilib/song_fixture.h"

namespace kw::test {
namespace {

// Feeds hand-made file images to the reader and compares the resulting song with what each image
// should give. Small helpers join byte lists into chunks and images; the two table functions
// supply the rows, and the tests parse each row into a fresh song, so no state passes between
// rows. Good and odd files go through the same checks of result, warning flags, header fields and
// events. Further tests look at single event fields, chunks of unknown type, an output record full
// of garbage and the limit on track numbers.
constexpr uint32_t kNoWarning = 0;
// The first byte is the delta time, so this can follow any complete event in a track.
const Bytes kEot = {0x00, 0xFF, 0x2F, 0x00};

// Its parameter type lets a braced list of byte lists stand directly inside a call of track.
Bytes body(std::initializer_list<Bytes> parts) { return cat(parts); }

// One image with the whole expected outcome. The result is 0 when the song holds events and 1 when
// it has none, even if the tracks themselves were well formed. The flags are compared for
// equality, so an extra warning fails a row just as a missing one does. numTracks is the number of
// track chunks found, not the header's claim: a header that says 3 over a file with 2 gives 2.
struct ReadCase {
    const char *name;
    Bytes image;
    int32_t result;
    uint32_t flags;
    int16_t format;
    int16_t numTracks;
    int16_t division;
    std::vector<Ev> events;
};

// Two rows need some arithmetic. In the running status row the deltas 0x10, 0, 0x10, 5 and 1 add
// up to ticks 16, 16, 32, 37 and 38, and the last event reuses status C2. In the row with long
// delta times, 80 80 80 80 81 00 is 128; 8F FF FF FF 7F is 0xFFFFFFFF, which takes the 32-bit tick
// from 128 round to 127, and a delta of 2 then gives 129.
std::vector<ReadCase> readCases() {
    const Bytes h1 = header(1, 1, 96);
    const Bytes note = {0x00, 0x90, 0x3C, 0x40};
    // The order is track, tick, status, type, data; this is what the bytes of note give in the
    // first track.
    const Ev noteEv{0, 0, 0x90, 0, {0x3C, 0x40}};
    // Rows: name, image, result, flags, format, numTracks, division, events.
    // clang-format off
    return {
        // Without a header the song is format 0, and 0 tracks are not 1.
        {"eight bytes or fewer: no chunk", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, 1,
         MIDI_WARN_NOHEADER | MIDI_WARN_FORMAT0, 0, 0, 0, {}},
        {"empty image", {}, 1, MIDI_WARN_NOHEADER | MIDI_WARN_FORMAT0, 0, 0, 0, {}},
        {"one plain track", cat({h1, track(body({note, {0x60, 0x80, 0x3C, 0x00}, kEot}))}), 0,
         kNoWarning, 1, 1, 96, {noteEv, {0, 0x60, 0x80, 0, {0x3C, 0x00}}}},
        {"running status survives a meta event",
         cat({h1, track(body({note, {0x10, 0x3E, 0x40}, {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                              {0x10, 0x3C, 0x00}, {0x05, 0xC2, 0x07, 0x01, 0x08}, kEot}))}),
         0, kNoWarning, 1, 1, 96,
         {noteEv, {0, 16, 0x90, 0, {0x3E, 0x40}}, {0, 16, 0xFF, 0x51, {0x07, 0xA1, 0x20}},
          {0, 32, 0x90, 0, {0x3C, 0x00}}, {0, 37, 0xC2, 0, {0x07}}, {0, 38, 0xC2, 0, {0x08}}}},
        {"system exclusive ends running status",
         cat({h1, track(body({note, {0x00, 0xF0, 0x02, 0x7E, 0xF7}, {0x00, 0x3C, 0x00}, kEot}))}), 0,
         MIDI_WARN_NOSTATUS, 1, 1, 96, {noteEv, {0, 0, 0xF0, 0, {0x7E, 0xF7}}}},
        {"data byte as the first status drops the track but counts it",
         cat({header(1, 2, 96), track(body({{0x00, 0x3C, 0x40}, kEot})), track(body({note, kEot}))}),
         0, MIDI_WARN_NOSTATUS, 1, 2, 96, {{1, 0, 0x90, 0, {0x3C, 0x40}}}},
        {"system common status drops the rest of the track",
         cat({h1, track(body({note, {0x00, 0xF2, 0x01, 0x02}, note, kEot}))}), 0, MIDI_WARN_SYSTEM,
         1, 1, 96, {noteEv}},
        {"bytes after the end of track are ignored",
         cat({header(1, 2, 96), track(body({note, kEot, {0x01, 0x02}})), track(body({note, kEot}))}),
         0, MIDI_WARN_TRACKEND, 1, 2, 96, {noteEv, {1, 0, 0x90, 0, {0x3C, 0x40}}}},
        {"no end of track, last event ends at the chunk end", cat({h1, track(note)}), 0, kNoWarning,
         1, 1, 96, {noteEv}},
        {"a second valid header replaces the first",
         cat({header(0, 1, 96), track(body({note, kEot})), header(1, 1, 480)}), 0,
         MIDI_WARN_HEADER2, 1, 1, 480, {noteEv}},
        {"format 2 header is rejected", cat({header(2, 1, 96), track(body({note, kEot}))}), 0,
         MIDI_WARN_HEADER | MIDI_WARN_TRACKS, 0, 1, 0, {noteEv}},
        {"header of length 5 is rejected",
         cat({chunk("MThd", {0, 1, 0, 1, 0}), track(body({note, kEot}))}), 0,
         MIDI_WARN_HEADER | MIDI_WARN_TRACKS, 0, 1, 0, {noteEv}},
        {"header with division 0 and then a good one",
         cat({header(1, 1, 0), header(1, 1, 96), track(body({note, kEot}))}), 0, MIDI_WARN_HEADER,
         1, 1, 96, {noteEv}},
        {"no header at all", track(body({note, kEot})), 0,
         MIDI_WARN_NOHEADER | MIDI_WARN_TRACKS, 0, 1, 0, {noteEv}},
        {"a track before the header is read",
         cat({track(body({note, kEot})), header(1, 1, 96)}), 0, kNoWarning, 1, 1, 96, {noteEv}},
        {"header counts 3 tracks, file has 2",
         cat({header(1, 3, 96), track(body({note, kEot})), track(kEot)}), 0, MIDI_WARN_TRACKS, 1, 2,
         96, {noteEv}},
        {"format 0 with two tracks",
         cat({header(0, 1, 96), track(body({note, kEot})), track(kEot)}), 0,
         MIDI_WARN_TRACKS | MIDI_WARN_FORMAT0, 0, 2, 96, {noteEv}},
        {"header track count above 32767 reads as the number of chunks",
         cat({header(1, 40000, 96), track(body({note, kEot}))}), 0, MIDI_WARN_TRACKS, 1, 1, 96,
         {noteEv}},
        {"zero-length chunk ends reading",
         cat({h1, track(body({note, kEot})), chunk("XFIH", {}), track(body({note, kEot}))}), 0,
         MIDI_WARN_CHUNK, 1, 1, 96, {noteEv}},
        {"chunk reaching past the image ends reading",
         cat({h1, track(body({note, kEot})), {'M', 'T', 'r', 'k', 0, 0, 0, 9, 0, 0x90}}), 0,
         MIDI_WARN_CHUNK, 1, 1, 96, {noteEv}},
        // 22 + 8 + 0xFFFFFFF0 wraps to 14 in 32 bits: the test must not.
        {"chunk length near 2^32 does not wrap",
         cat({h1, {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x90, 0x3C, 0x40, 0, 0}}), 1,
         MIDI_WARN_CHUNK | MIDI_WARN_TRACKS, 1, 0, 96, {}},
        {"a tail of 8 bytes or fewer is ignored",
         cat({h1, track(body({note, kEot})), {1, 2, 3, 4, 5, 6, 7, 8}}), 0, kNoWarning, 1, 1, 96,
         {noteEv}},
        {"only end-of-track events", cat({header(1, 2, 96), track(kEot), track(kEot)}), 1,
         kNoWarning, 1, 2, 96, {}},
        {"delta times of more than four bytes; the tick wraps",
         cat({h1, track(body({{0x80, 0x80, 0x80, 0x80, 0x81, 0x00, 0x90, 0x3C, 0x40},
                              {0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x3C, 0x00},
                              {0x02, 0x3C, 0x00}, kEot}))}),
         0, kNoWarning, 1, 1, 96,
         {{0, 128, 0x90, 0, {0x3C, 0x40}}, {0, 127, 0x90, 0, {0x3C, 0x00}},
          {0, 129, 0x90, 0, {0x3C, 0x00}}}},
        {"meta event of length 0 and system exclusive F7",
         cat({h1, track(body({{0x00, 0xFF, 0x01, 0x00}, {0x00, 0xF7, 0x01, 0x43}, kEot}))}), 0,
         kNoWarning, 1, 1, 96, {{0, 0, 0xFF, 0x01, {}}, {0, 0, 0xF7, 0, {0x43}}}},
    };
    // clang-format on
}

// A last event cut off by its chunk's end is dropped and reported.
std::vector<std::pair<const char *, Bytes>> cutOffTails() {
    // Each tail is placed behind a complete note-on in the same track, so the running status row
    // has a status to reuse. The long system exclusive claims 8F FF FF 7F, or 33554431 bytes,
    // while a single one follows.
    return {
        {"channel message missing a data byte", {0x00, 0x90, 0x3C}},
        {"running status missing a data byte", {0x10, 0x3E}},
        {"delta time runs into the end", {0x81}},
        {"delta time but no status", {0x00}},
        {"system exclusive length runs into the end", {0x00, 0xF0, 0x81}},
        {"system exclusive longer than what is left", {0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 0x01}},
        {"meta event longer than what is left", {0x00, 0xFF, 0x01, 0x7F, 0x41, 0x42}},
        {"meta status without type", {0x00, 0xFF}},
        {"end of track without length", {0x00, 0xFF, 0x2F}},
    };
}

TEST(MIDIParse, ReadsFixtures) {
    for (const ReadCase &c : readCases()) {
        SCOPED_TRACE(c.name);
        Song s;
        EXPECT_EQ(s.parse(c.image), c.result);
        EXPECT_EQ(s.flags, c.flags);
        EXPECT_EQ(s.format, c.format);
        EXPECT_EQ(s.numTracks, c.numTracks);
        EXPECT_EQ(s.division, c.division);
        EXPECT_EQ(events(s), c.events);
        // The stored count must agree with the list itself, which events(s) walks.
        EXPECT_EQ(s.numEvents, c.events.size());
        // Reading does not build the index array; that is left to a later call.
        EXPECT_EQ(s.index, nullptr);
        EXPECT_EQ(s.user, 0u);
        // A track table only when there are events.
        EXPECT_EQ(s.tracks != nullptr, c.result == 0 && c.numTracks > 0);
    }
}

TEST(MIDIParse, DropsCutOffLastEvent) {
    for (const auto &[name, tail] : cutOffTails()) {
        SCOPED_TRACE(name);
        Song s;
        // The image ends where the chunk does, so any read past it is caught
        // by AddressSanitizer.
        Bytes image = cat({header(1, 1, 96), track(cat({{0x00, 0x90, 0x3C, 0x40}, tail}))});
        // uordblks counts bytes in use in the heap and hblkhd those in separately mapped blocks,
        // where glibc puts large requests. Both are needed to notice a block of 32 MB. The 4096
        // bytes of slack leave room for the note and the track table, which the song still holds.
        struct mallinfo2 before = mallinfo2();
        EXPECT_EQ(s.parse(image), 0);
        struct mallinfo2 after = mallinfo2();
        EXPECT_EQ(s.flags, MIDI_WARN_TRACKEND);
        // The complete note before the tail must survive; dropping the last event does not drop
        // the track.
        EXPECT_EQ(events(s), (std::vector<Ev>{{0, 0, 0x90, 0, {0x3C, 0x40}}}));
        // A huge length field never reaches the allocator.
        EXPECT_LT(after.uordblks + after.hblkhd, before.uordblks + before.hblkhd + 4096);
    }
}

TEST(MIDIParse, FillsEveryEventField) {
    Song s;
    // One event in each track, so the links between a and b also show that the list runs on from
    // one track to the next.
    ASSERT_EQ(s.parse(cat({header(1, 2, 96), track(body({{0x00, 0xC1, 0x05}, kEot})),
                           track(body({{0x83, 0x00, 0xFF, 0x21, 0x01, 0x02}, kEot}))})),
              0);
    ASSERT_EQ(s.numEvents, 2u);
    MIDIEvent *a = s.first, *b = s.last;
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(a->prev, nullptr);
    EXPECT_EQ(b->next, nullptr);
    for (MIDIEvent *e : {a, b}) {
        EXPECT_EQ(e->index, 0u);
        EXPECT_EQ(e->flags, 0u);
        // All bits set is what the reader leaves in rTime; real times are filled in later by
        // MIDITime.
        EXPECT_EQ(e->rTime, 0xFFFFFFFFu);
    }
    EXPECT_EQ(b->track, 1);
    // The delta 83 00 is 3 * 128 + 0 = 384.
    EXPECT_EQ(b->mTime, 384u);
    EXPECT_EQ(b->type, 0x21);
    ASSERT_NE(s.tracks, nullptr);
    // The table has an entry for each track, and both must start out zeroed.
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(s.tracks[t].user, 0);
        EXPECT_EQ(s.tracks[t].mute, 0);
    }
}

TEST(MIDIParse, KeepsForeignChunksByteForByte) {
    Song s;
    Bytes foreign = chunk("XFIH", {1, 2, 3, 4, 5});
    Bytes second = chunk("XFKM", {9});
    ASSERT_EQ(s.parse(cat({header(1, 1, 96), foreign, track(body({{0x00, 0x90, 0x3C, 0x40}, kEot})),
                           second})),
              0);
    ASSERT_NE(s.firstChunk, nullptr);
    // 8 bytes of chunk type and length plus 5 of content: the header is kept with the data, so the
    // stored bytes can be compared with the whole chunk.
    EXPECT_EQ(s.firstChunk->size, 13u);
    EXPECT_EQ(Bytes(s.firstChunk->bytes, s.firstChunk->bytes + 13), foreign);
    // One chunk stands before the track and one behind it; they are linked in file order.
    ASSERT_EQ(s.firstChunk->next, s.lastChunk);
    EXPECT_EQ(s.lastChunk->prev, s.firstChunk);
    EXPECT_EQ(s.lastChunk->next, nullptr);
    EXPECT_EQ(Bytes(s.lastChunk->bytes, s.lastChunk->bytes + s.lastChunk->size), second);
}

TEST(MIDIParse, OverwritesWithoutReadingTheOldSong) {
    MIDISong s;
    // The pattern makes every pointer in the record invalid, so following or freeing one would
    // most likely crash. It also follows that a song still holding events has to be dropped before
    // its record is parsed into again, or its memory is lost.
    std::memset(&s, 0xA5, sizeof s);
    EXPECT_EQ(MIDIParse(nullptr, 0, &s), 1);
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.firstChunk, nullptr);
    EXPECT_EQ(s.tracks, nullptr);
    EXPECT_EQ(s.numEvents, 0u);
    // Dropping must also work on a song that parsed to nothing.
    MIDIDrop(&s);
}

// Track numbers are 16-bit: MTrk chunks beyond 32767 are skipped and reported,
// so no event ever carries a track number outside the table.
TEST(MIDIParse, SkipsTrackChunksBeyond32767) {
    // The header states the largest count a signed 16-bit field can hold, and the loop appends two
    // chunks more than that. The warning expected below therefore comes from the surplus chunks.
    Bytes image = header(1, 32767, 96);
    // Without an end-of-track event, which the reader accepts when the last event ends exactly at
    // the chunk's end.
    const Bytes one = track({0x00, 0x90, 0x3C, 0x40});
    for (int i = 0; i < 32767 + 2; ++i) image.insert(image.end(), one.begin(), one.end());
    Song s;
    ASSERT_EQ(s.parse(image), 0);
    EXPECT_EQ(s.numTracks, 32767);
    EXPECT_EQ(s.flags, MIDI_WARN_TRACKS);
    EXPECT_EQ(s.numEvents, 32767u);
    ASSERT_NE(s.tracks, nullptr);
    // Numbers start at 0, so the last of 32767 tracks is 32766; the skipped chunks leave no events
    // behind.
    EXPECT_EQ(s.last->track, 32766);
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        ASSERT_GE(e->track, 0);
        ASSERT_LT(e->track, s.numTracks);
    }
}

}  // namespace
}  // namespace kw::test
