// The walks that fetch events ahead through the index array (writer, rescan,
// drop) on an array the application built itself: exactly numEvents entries,
// no NULL behind them, and one that has fallen short of the list after an
// insertion.  They must read nothing past the array (the sanitizer build
// reports any such read) and give what they give without an array.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "kwmidi.h"
#include "midilib/song_builder.h"

using kw::test::SongBuilder;

namespace {

// A song of `n` notes on one track, timed.
void fill(SongBuilder &b, uint32_t n) {
    b.song.tracks = static_cast<MIDITrack *>(std::calloc(1, sizeof(MIDITrack)));
    for (uint32_t i = 0; i < n; ++i) b.note(i * 10);
    ASSERT_EQ(MIDITime(&b.song), 0);
}

std::vector<uint8_t> written(const MIDISong &s) {
    uint8_t *image = nullptr;
    const uint32_t length = MIDIUnparse(&s, &image);
    std::vector<uint8_t> out(image, image + length);
    std::free(image);
    return out;
}

// What the writer and the rescan give: the file image and every event's
// flags after a rescan from the middle.
struct Outcome {
    std::vector<uint8_t> image;
    int32_t rescan;
    std::vector<uint32_t> flags;
    bool operator==(const Outcome &) const = default;
};

Outcome outcome(MIDISong &s) {
    Outcome o{written(s), MIDIRescan(&s, s.last->mTime / 2), {}};
    for (const MIDIEvent *e = s.first; e; e = e->next) o.flags.push_back(e->flags);
    return o;
}

// The same without any index array.
Outcome outcomeWithoutArray(MIDISong &s) {
    MIDIEvent **array = s.index;
    s.index = nullptr;
    Outcome o = outcome(s);
    s.index = array;
    return o;
}

TEST(ReadAhead, StaysInsideAnArrayOfExactlyNumEventsEntries) {
    // Shorter and longer than the read-ahead distance.
    for (uint32_t n : {1u, 3u, 24u, 25u, 26u, 100u}) {
        SCOPED_TRACE(n);
        SongBuilder b;
        fill(b, n);
        b.index();  // numEvents entries, as an application builds it
        EXPECT_EQ(outcome(b.song), outcomeWithoutArray(b.song));

        // An event linked in after the array was built: the list is now
        // longer than the array.
        MIDIEvent *extra = MIDINewEvent(2);
        extra->status = 0x90;
        extra->data[0] = 61;
        extra->data[1] = 100;
        extra->mTime = 10 * n;
        MIDIInsertM(&b.song, extra);
        EXPECT_EQ(outcome(b.song), outcomeWithoutArray(b.song));

        // The drop walks with the array too, then releases it.
        MIDIDrop(&b.song);
        EXPECT_EQ(b.song.index, nullptr);
        EXPECT_EQ(b.song.first, nullptr);
    }
}

}  // namespace
