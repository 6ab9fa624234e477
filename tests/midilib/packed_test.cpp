// The packed event buffer: byte layout, growth, trimming and reading back.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kwmidi.h"
#include "midilib/song_builder.h"
#include "support/smf_bytes.h"

using kw::test::SongBuilder;

namespace {

// Checks the packed buffer both as raw bytes and through its own calls. Records are appended with
// MIDIPackedAdd, whose result replaces the old pointer because growth may move the block;
// MIDIPackedStart then sets the read position and MIDIPackedGet returns one new event per call
// until it gives null. The byte readers look at the header fields at offsets 12 (end of the
// records) and 16 (capacity while adding, read position after the start). The last tests send a
// parsed song through the buffer and damage a record's length on purpose.
const uint8_t *raw(const MIDIPacked *p) { return reinterpret_cast<const uint8_t *>(p); }
// Built from single bytes, since records may start at odd offsets. The top byte is widened to
// unsigned first, because shifting a value of 0x80 or more by 24 would overflow an int.
uint32_t le32(const MIDIPacked *p, uint32_t at) {
    const uint8_t *b = raw(p) + at;
    return b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
}
uint32_t le16(const MIDIPacked *p, uint32_t at) { return raw(p)[at] | (raw(p)[at + 1] << 8); }

// The caller owns the event and must release it with MIDIFreeEvent, also after adding it to a
// buffer, which keeps its own copy.
MIDIEvent *sysex(uint32_t length, uint8_t fill) {
    MIDIEvent *e = MIDINewEvent(length);
    e->status = 0xF0;
    std::memset(e->data, fill, length);
    return e;
}

TEST(Packed, EmptyBufferHeader) {
    MIDIPacked *p = MIDIPackedNew(0x12345, 2, 0xFFFF);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(le16(p, 0), 0x2345u);  // low 16 bits
    EXPECT_EQ(le16(p, 2), 2u);
    EXPECT_EQ(le16(p, 4), 0xFFFFu);
    EXPECT_EQ(le32(p, 8), 0u);
    EXPECT_EQ(le32(p, 12), 20u);
    // One field with two uses: the capacity of 65536 at first, and the offset of the next record,
    // 20, once reading has started.
    EXPECT_EQ(le32(p, 16), 65536u);
    EXPECT_EQ(MIDIPackedGet(p), nullptr);  // before MIDIPackedStart
    MIDIPackedStart(p);
    EXPECT_EQ(le32(p, 16), 20u);
    EXPECT_EQ(MIDIPackedGet(p), nullptr);
    MIDIPackedDrop(p);
}

TEST(Packed, RecordLayoutTakesTimeAndTrackFromTheCaller) {
    SongBuilder b;
    MIDIEvent *meta = b.add(100, 0xFF, 0x03, {'a', 'b', 'c'}, 2);
    MIDIEvent *empty = b.add(100, 0xFF, 0x2F, {}, 2);
    MIDIPacked *p = MIDIPackedNew(0, 0, 0);
    // The track is cut to 16 bits, so 0x10005 is stored as 5; the time is the 0 passed here, not
    // the event's own 100.
    p = MIDIPackedAdd(p, meta, 0, 0x10005);
    p = MIDIPackedAdd(p, empty, 0xDEADBEEF, 1);
    // A 20-byte header, then 16 fixed bytes plus 3 data bytes, then a record of 16 bytes without
    // data. The second record thus starts at 39.
    EXPECT_EQ(le32(p, 12), 20u + 19u + 16u);
    EXPECT_EQ(le32(p, 20), 0u);
    EXPECT_EQ(le16(p, 24), 5u);
    EXPECT_EQ(le32(p, 28), 3u);
    EXPECT_EQ(raw(p)[32], 0xFF);
    EXPECT_EQ(raw(p)[33], 0x03);
    EXPECT_EQ(std::memcmp(raw(p) + 36, "abc", 3), 0);
    EXPECT_EQ(le32(p, 39), 0xDEADBEEFu);  // no alignment between records

    MIDIPackedStart(p);
    MIDIEvent *a = MIDIPackedGet(p);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->mTime, 0u);
    EXPECT_EQ(a->track, 5);
    EXPECT_EQ(a->status, 0xFF);
    EXPECT_EQ(a->type, 0x03);
    ASSERT_EQ(a->length, 3u);
    EXPECT_EQ(std::memcmp(a->data, "abc", 3), 0);
    MIDIEvent *z = MIDIPackedGet(p);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->length, 0u);
    EXPECT_EQ(z->mTime, 0xDEADBEEFu);
    EXPECT_EQ(MIDIPackedGet(p), nullptr);
    MIDIPackedStart(p);  // again from the first record
    MIDIEvent *again = MIDIPackedGet(p);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->track, 5);
    MIDIFreeEvent(a);
    MIDIFreeEvent(z);
    MIDIFreeEvent(again);
    MIDIPackedDrop(p);
}

TEST(Packed, GrowsInWholeStepsAndKeepsEarlierRecords) {
    MIDIPacked *p = MIDIPackedNew(1, 2, 3);
    std::vector<MIDIEvent *> events;
    uint32_t i = 0;
    // Each record takes 16 + 1000 bytes, so 64 of them end at 20 + 64 * 1016 = 65044. The 65th
    // would end at 66060 and is left for the add after the loop, which has to grow the block.
    while (le32(p, 12) + 16 + 1000 <= 65536) {
        events.push_back(sysex(1000, uint8_t(i)));
        p = MIDIPackedAdd(p, events.back(), i, i);
        ++i;
    }
    EXPECT_EQ(le32(p, 16), 65536u);
    events.push_back(sysex(1000, uint8_t(i)));
    p = MIDIPackedAdd(p, events.back(), i, i);
    EXPECT_EQ(le32(p, 16), 131072u);
    MIDIEvent *big = sysex(200000, 0xAB);  // ends near 266076: three more steps
    p = MIDIPackedAdd(p, big, 7, 7);
    EXPECT_EQ(le32(p, 16), 131072u + 3 * 65536u);
    p = MIDIPackedDone(p);
    EXPECT_EQ(le32(p, 16), 131072u + 3 * 65536u);  // left as it was

    MIDIPackedStart(p);
    for (uint32_t k = 0; k < events.size(); ++k) {
        MIDIEvent *e = MIDIPackedGet(p);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->mTime, k);
        ASSERT_EQ(e->length, 1000u);
        EXPECT_EQ(e->data[0], uint8_t(k));
        EXPECT_EQ(e->data[999], uint8_t(k));
        MIDIFreeEvent(e);
    }
    MIDIEvent *e = MIDIPackedGet(p);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->length, 200000u);
    EXPECT_EQ(std::memcmp(e->data, big->data, 200000), 0);
    MIDIFreeEvent(e);
    EXPECT_EQ(MIDIPackedGet(p), nullptr);
    for (MIDIEvent *x : events) MIDIFreeEvent(x);
    MIDIFreeEvent(big);
    MIDIPackedDrop(p);
}

// Every event of a read song, packed with its own time and track and read
// back into a new song, gives the same events and, timed, the same times.
TEST(Packed, SongRoundTrip) {
    using kw::test::SmfTrack;
    // The length is written as a variable-length number in front of the 3000 data bytes, and the
    // closing F7 counts as one of them.
    std::vector<uint8_t> longSysex = {0xF0};
    kw::test::putVarLen(longSysex, 3000);
    longSysex.resize(longSysex.size() + 3000, 0x11);
    longSysex.back() = 0xF7;
    SmfTrack conductor = {kw::test::tempoEvent(0, 450000),
                          kw::test::timeSigEvent(0, 7, 3),
                          {10, {0xFF, 0x01, 0}},
                          {200, {0xFF, 0x03, 4, 'n', 'a', 'm', 'e'}}};
    SmfTrack music = {{0, {0xC0, 5}},      {0, {0x90, 60, 100}}, {5, longSysex},
                      {96, {0x80, 60, 0}}, {100, {0xE0, 0, 64}}, {300, {0xB0, 7, 90}}};
    const std::vector<uint8_t> image = kw::test::smfImage(120, {conductor, music});
    MIDISong song{};
    ASSERT_EQ(MIDIParse(image.data(), uint32_t(image.size()), &song), 0);
    ASSERT_EQ(song.numEvents, 10u);
    MIDISort(&song);

    MIDIPacked *p = MIDIPackedNew(1, 2, 120);
    for (const MIDIEvent *e = song.first; e; e = e->next)
        p = MIDIPackedAdd(p, e, e->mTime, uint32_t(uint16_t(e->track)));
    p = MIDIPackedDone(p);
    MIDIPackedStart(p);
    MIDISong copy{};
    // The records carry mTime but not rTime or uTime. MIDITime works these out again for the copy,
    // which needs the same division to reach the same values.
    copy.division = song.division;
    copy.numTracks = song.numTracks;
    while (MIDIEvent *e = MIDIPackedGet(p)) MIDIInsert(&copy, copy.last, e);
    MIDIPackedDrop(p);

    ASSERT_EQ(copy.numEvents, song.numEvents);
    MIDITime(&song);
    MIDITime(&copy);
    const MIDIEvent *a = song.first;
    for (const MIDIEvent *b = copy.first; b; b = b->next, a = a->next) {
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(b->mTime, a->mTime);
        EXPECT_EQ(b->rTime, a->rTime);
        EXPECT_EQ(b->uTime, a->uTime);
        EXPECT_EQ(b->track, a->track);
        EXPECT_EQ(b->status, a->status);
        EXPECT_EQ(b->type, a->type);
        ASSERT_EQ(b->length, a->length);
        EXPECT_EQ(std::memcmp(b->data, a->data, a->length), 0);
    }
    // The loop ends with the copy's list; a null here shows that the original ended at the same
    // event.
    EXPECT_EQ(a, nullptr);
    MIDIDrop(&song);
    MIDIDrop(&copy);
}

// The application may write the block as bytes; a record whose length runs
// past the end offset ends the reading instead of reading past the block.
TEST(Packed, RecordRunningPastTheEndIsNotRead) {
    MIDIEvent *e = sysex(10, 1);
    MIDIPacked *p = MIDIPackedDone(MIDIPackedAdd(MIDIPackedNew(0, 0, 0), e, 0, 0));
    // The length field lies 8 bytes into the first record, which starts at 20. Changing its lowest
    // and highest byte turns 10 into 0x7F0000FF, far beyond the end offset.
    uint8_t *len = reinterpret_cast<uint8_t *>(p) + 20 + 8;
    len[0] = 0xFF;
    len[3] = 0x7F;
    MIDIPackedStart(p);
    EXPECT_EQ(MIDIPackedGet(p), nullptr);
    MIDIPackedDrop(p);
    // Adding to a null buffer gives null again, so nested calls like the one above pass a failed
    // allocation on to the end.
    EXPECT_EQ(MIDIPackedAdd(nullptr, e, 0, 0), nullptr);
    MIDIPackedDrop(nullptr);
    MIDIFreeEvent(e);
}

}  // namespace
