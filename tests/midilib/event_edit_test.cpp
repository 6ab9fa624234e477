// Event creation, linking, replacing and removal.
#include <gtest/gtest.h>

#include <cstring>

#include "kwmidi.h"
#include "midilib/song_builder.h"

using kw::test::listIsSound;
using kw::test::SongBuilder;

namespace {

// The event comes back unlinked and without times of its own; the inserting call under test has to
// place it.
MIDIEvent *newNote(uint32_t mTime) {
    MIDIEvent *e = MIDINewEvent(2);
    e->mTime = mTime;
    e->status = 0x90;
    e->data[0] = 64;
    e->data[1] = 90;
    return e;
}

TEST(EventEdit, NewAndResize) {
    MIDIEvent *e = MIDINewEvent(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->length, 3u);
    EXPECT_EQ(e->prev, nullptr);
    EXPECT_EQ(e->next, nullptr);
    std::memcpy(e->data, "\x01\x02\x03", 3);
    // Shrinking must keep the same block, while growing may move it, so after the next resize only
    // the returned pointer is used.
    MIDIEvent *same = MIDIResizeEvent(e, 1);
    EXPECT_EQ(same, e);
    EXPECT_EQ(same->length, 1u);
    MIDIEvent *grown = MIDIResizeEvent(same, 100000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(grown->length, 100000u);
    // Only one byte was still in use before growing, so that byte must survive, and the added ones
    // must read as zero.
    EXPECT_EQ(grown->data[0], 1);
    EXPECT_EQ(grown->data[99999], 0);
    MIDIFreeEvent(grown);
    MIDIFreeEvent(nullptr);
}

TEST(EventEdit, InsertAtHeadMiddleAndTail) {
    SongBuilder b;
    MIDIEvent *a = newNote(0);
    MIDIInsert(&b.song, nullptr, a);  // empty song
    EXPECT_EQ(b.song.first, a);
    EXPECT_EQ(b.song.last, a);
    EXPECT_EQ(b.song.numEvents, 1u);
    MIDIEvent *z = newNote(9);
    MIDIInsert(&b.song, b.song.last, z);  // after last: appends
    EXPECT_EQ(b.song.last, z);
    EXPECT_EQ(z->next, nullptr);
    MIDIEvent *m = newNote(5);
    MIDIInsert(&b.song, a, m);
    MIDIEvent *h = newNote(1);
    MIDIInsert(&b.song, nullptr, h);  // head of a non-empty list; no order is checked
    EXPECT_TRUE(listIsSound(b.song));
    // The ticks run 1, 0, 5, 9: MIDIInsert puts an event where it is told, whatever its time.
    const MIDIEvent *order[] = {h, a, m, z};
    const MIDIEvent *e = b.song.first;
    for (const MIDIEvent *want : order) {
        EXPECT_EQ(e, want);
        e = e->next;
    }
}

TEST(EventEdit, ReplaceAndRemove) {
    SongBuilder b;
    MIDIEvent *only = b.note(0);
    // A value the replacement would not have by itself, to show that MIDIReplace hands the index
    // on.
    only->index = 7;
    MIDIEvent *r = newNote(0);
    MIDIReplace(&b.song, only, r);
    EXPECT_EQ(b.song.first, r);
    EXPECT_EQ(b.song.last, r);
    EXPECT_EQ(b.song.numEvents, 1u);
    EXPECT_EQ(r->index, 7u);
    MIDIRemove(&b.song, r);
    EXPECT_EQ(b.song.first, nullptr);
    EXPECT_EQ(b.song.last, nullptr);
    EXPECT_EQ(b.song.numEvents, 0u);

    MIDIEvent *e0 = b.note(0);
    MIDIEvent *e1 = b.note(1);
    MIDIEvent *e2 = b.note(2);
    MIDIEvent *e3 = b.note(3);
    // Replaces a middle event, the last and the first in turn, since each case mends different
    // links. Afterwards only e2 of the old pointers is still used.
    MIDIReplace(&b.song, e1, newNote(1));
    MIDIReplace(&b.song, e3, newNote(3));
    MIDIReplace(&b.song, e0, newNote(0));
    EXPECT_TRUE(listIsSound(b.song));
    EXPECT_EQ(b.song.numEvents, 4u);
    MIDIRemove(&b.song, e2);
    MIDIRemove(&b.song, b.song.first);
    MIDIRemove(&b.song, b.song.last);
    EXPECT_TRUE(listIsSound(b.song));
    ASSERT_EQ(b.song.numEvents, 1u);
    EXPECT_EQ(b.song.first->mTime, 1u);
}

// A song timed by hand: division 96, 120 bpm until tick 192, then 60 bpm.
struct TimedSong : SongBuilder {
    // Three events on one tick let a test see whether a new one lands behind the last of them.
    MIDIEvent *n96[3];
    MIDIEvent *tempoAt192;
    TimedSong() {
        note(0);
        for (auto &e : n96) {
            e = note(96);
            e->rTime = 500;
            // Musical time keeps the bar from bit 18, the beat from bit 13 and the ticks below.
            // With 96 ticks per beat, tick 96 is bar 0, beat 1, tick 0.
            e->uTime = (1u << 13);
        }
        tempoAt192 = tempo(192, 1000000);
        tempoAt192->rTime = 1000;
        tempoAt192->uTime = (2u << 13);
        // Comes last, so that the index covers all five events.
        index();
    }
};

TEST(EventEdit, InsertMPlacesBehindEqualTicksAndTimesTheEvent) {
    TimedSong s;
    MIDIEvent *e = newNote(96);
    MIDIInsertM(&s.song, e);
    EXPECT_EQ(e->prev, s.n96[2]);
    EXPECT_EQ(e->rTime, 500u);
    EXPECT_EQ(e->uTime, 1u << 13);
    EXPECT_EQ(s.song.numEvents, 6u);
    EXPECT_TRUE(listIsSound(s.song));

    // The insertion above made the index outdated, so it is rebuilt before the next lookup.
    s.index();
    MIDIEvent *late = newNote(192 + 96 * 5);  // 60 bpm from the tempo event on
    MIDIInsertM(&s.song, late);
    EXPECT_EQ(s.song.last, late);
    // One tick lasts 1000000 / 96 = 10416 microseconds, cut. The 480 ticks since the tempo event
    // add 4999 ms, which gives 5999.
    EXPECT_EQ(late->rTime, 1000u + 480u * 10416u / 1000u);
    EXPECT_EQ(late->uTime, (1u << 18) | (3u << 13));  // 0:2:0 + 5 beats
}

TEST(EventEdit, InsertMBeforeEverythingAndIntoAnEmptySong) {
    TimedSong s;
    s.song.first->mTime = 50;  // now every event is later than tick 10
    s.index();
    MIDIEvent *e = newNote(10);
    MIDIInsertM(&s.song, e);
    EXPECT_EQ(s.song.first, e);
    EXPECT_EQ(e->rTime, 52u);  // 10 * 5208 / 1000 from time 0
    EXPECT_EQ(e->uTime, 10u);
    EXPECT_TRUE(listIsSound(s.song));

    SongBuilder empty;
    MIDIEvent *only = newNote(1000);
    MIDIInsertM(&empty.song, only);
    EXPECT_EQ(empty.song.first, only);
    EXPECT_EQ(empty.song.last, only);
    EXPECT_EQ(empty.song.numEvents, 1u);
    EXPECT_EQ(only->rTime, 5208u);
    // Without events, 120 bpm and four beats per bar apply. Tick 1000 is 10 beats and 40 ticks, so
    // bar 2, beat 2, tick 40.
    EXPECT_EQ(only->uTime, (2u << 18) | (2u << 13) | 40u);
}

// An index that was not rebuilt is shorter than the list; the lookup must not
// read past it and still places the events by time.
TEST(EventEdit, InsertMInARowWithoutRebuildingTheIndex) {
    TimedSong s;
    MIDIEvent *a = newNote(100);
    MIDIEvent *b = newNote(50);
    MIDIEvent *c = newNote(96);
    MIDIInsertM(&s.song, a);
    MIDIInsertM(&s.song, b);
    MIDIInsertM(&s.song, c);
    EXPECT_TRUE(listIsSound(s.song));
    // Tick 96 goes behind its equals but before a at tick 100, though the index knows neither a
    // nor b.
    EXPECT_EQ(c->prev, s.n96[2]);
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->next, s.tempoAt192);
    EXPECT_EQ(b->next, s.n96[0]);
    EXPECT_EQ(c->rTime, 500u);
    // The lookup must also find c, which was linked after the index was built.
    EXPECT_EQ(MIDIPrevM(&s.song, 99), c);
}

TEST(EventEdit, InsertMWithDivisionZero) {
    SongBuilder b(0);
    MIDIEvent *ref = b.note(100);
    ref->rTime = 77;
    ref->uTime = 0;
    b.index();
    MIDIEvent *e = newNote(5000);
    MIDIInsertM(&b.song, e);
    EXPECT_EQ(e->prev, ref);
    // Division 0 gives ticks no length, so the 4900 ticks after ref add nothing and its times are
    // taken over.
    EXPECT_EQ(e->rTime, 77u);
    EXPECT_EQ(e->uTime, 0u);
}

}  // namespace
