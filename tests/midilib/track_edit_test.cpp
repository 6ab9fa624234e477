// Opening gaps of empty tracks and cutting runs of tracks out of a song.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "kwmidi.h"
#include "midilib/song_builder.h"

using kw::test::listIsSound;
using kw::test::SongBuilder;

namespace {

// A song of `tracks` tracks with two notes in each, its table entries marked
// with user = 100 + track and mute = track.
void fill(SongBuilder &b, int16_t tracks) {
    // The table comes from calloc, so each field not set below is 0. The inserted gaps can then be
    // told from these entries by user, which is never 0 here.
    b.song.tracks = static_cast<MIDITrack *>(std::calloc(size_t(tracks), sizeof(MIDITrack)));
    for (int16_t t = 0; t < tracks; ++t) {
        b.song.tracks[t].user = 100 + t;
        b.song.tracks[t].mute = t;
    }
    // Ticks form the outer loop, so the list runs through the tracks once at tick 0 and again at
    // tick 96. With 3 tracks trackNumbers gives 0, 1, 2, 0, 1, 2, the order the tests build on.
    for (uint32_t tick : {0u, 96u})
        for (int16_t t = 0; t < tracks; ++t) b.note(tick, t);
    b.song.numTracks = tracks;
}

// Follows next from the first event, so the result is in list order with one entry per event. A
// track with two notes appears twice, and an empty song gives an empty vector.
std::vector<int16_t> trackNumbers(const MIDISong &s) {
    std::vector<int16_t> out;
    for (const MIDIEvent *e = s.first; e; e = e->next) out.push_back(e->track);
    return out;
}

// Position 0 equals numTracks here, so this is an append to a song whose table pointer is still
// null. The call must allocate the table itself and create no events.
TEST(TrackEdit, InsertIntoAZeroFilledSong) {
    MIDISong s{};
    MIDIInsertTrks(&s, 0, 17);
    EXPECT_EQ(s.numTracks, 17);
    ASSERT_NE(s.tracks, nullptr);
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(s.tracks[i].user, 0);
        EXPECT_EQ(s.tracks[i].mute, 0);
        EXPECT_EQ(s.tracks[i].program, 0);
    }
    EXPECT_EQ(s.first, nullptr);
    EXPECT_EQ(s.numEvents, 0u);
    std::free(s.tracks);
}

// Inserting 2 tracks at 1 adds 2 to each track number from 1 up: 1 becomes 3, 2 becomes 4, and 0
// stays. The table entries move along with their tracks.
TEST(TrackEdit, InsertRenumbersAndCarriesEntries) {
    SongBuilder b;
    fill(b, 3);
    MIDIInsertTrks(&b.song, 1, 2);
    EXPECT_EQ(b.song.numTracks, 5);
    EXPECT_EQ(trackNumbers(b.song), (std::vector<int16_t>{0, 3, 4, 0, 3, 4}));
    // The old users 100, 101 and 102 end up at 0, 3 and 4. Track 0 also has mute 0, so only user
    // tells its entry from the zeroed gap.
    const int32_t users[] = {100, 0, 0, 101, 102};
    const int32_t mutes[] = {0, 0, 0, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(b.song.tracks[i].user, users[i]) << i;
        EXPECT_EQ(b.song.tracks[i].mute, mutes[i]) << i;
    }
    MIDIInsertTrks(&b.song, 5, 1);  // at the end
    EXPECT_EQ(b.song.numTracks, 6);
    EXPECT_EQ(b.song.tracks[5].user, 0);
    EXPECT_EQ(trackNumbers(b.song), (std::vector<int16_t>{0, 3, 4, 0, 3, 4}));
}

// Arguments that would index outside the tables change nothing.
TEST(TrackEdit, InsertOutsideTheTableChangesNothing) {
    SongBuilder b;
    fill(b, 3);
    const MIDITrack *table = b.song.tracks;
    // With 3 tracks, position 3 would be an append, so 4 is the first one too far. A count of
    // 32765 would make 32768 tracks, one more than int16_t holds, and 3 + INT32_MAX does not even
    // fit in 32 bits.
    const struct {
        int32_t position, count;
    } cases[] = {{-1, 1}, {4, 1}, {0, 0}, {1, -2}, {0, 32765}, {0, INT32_MAX}};
    for (const auto &c : cases) {
        MIDIInsertTrks(&b.song, c.position, c.count);
        EXPECT_EQ(b.song.numTracks, 3) << c.position << " " << c.count;
        // The same pointer shows that a refused call does not reallocate the table.
        EXPECT_EQ(b.song.tracks, table);
    }
    EXPECT_EQ(trackNumbers(b.song), (std::vector<int16_t>{0, 1, 2, 0, 1, 2}));
    MIDIInsertTrks(&b.song, 0, 32764);  // exactly 32767 tracks fit
    EXPECT_EQ(b.song.numTracks, 32767);
    EXPECT_EQ(b.song.first->track, 32764);
}

TEST(TrackEdit, DeleteRetimesWithTheTempoEventsThatRemain) {
    SongBuilder b;
    fill(b, 3);
    // The only tempo event lies in track 0: 250000 us per quarter note.
    MIDIEvent *tempo = MIDINewEvent(3);
    tempo->status = 0xFF;
    tempo->type = 0x51;
    tempo->data[0] = 0x03;
    tempo->data[1] = 0xD0;
    tempo->data[2] = 0x90;
    MIDIInsert(&b.song, nullptr, tempo);
    ASSERT_EQ(MIDITime(&b.song), 0);
    EXPECT_EQ(b.song.last->rTime, 250u);

    // Track 0 holds the tempo event and two notes, so 7 events become 4, and tracks 1 and 2 are
    // renumbered 0 and 1.
    EXPECT_EQ(MIDIDeleteTrks(&b.song, 0, 1), 0);
    EXPECT_TRUE(listIsSound(b.song));
    EXPECT_EQ(b.song.numEvents, 4u);
    EXPECT_EQ(b.song.numTracks, 2);
    EXPECT_EQ(trackNumbers(b.song), (std::vector<int16_t>{0, 1, 0, 1}));
    EXPECT_EQ(b.song.tracks[0].user, 101);
    EXPECT_EQ(b.song.tracks[1].user, 102);
    // MIDITime is not called again by the test, so the change from 250 to 500 shows that the
    // delete itself retimes the remaining events.
    EXPECT_EQ(b.song.last->rTime, 500u);  // back to the default tempo
}

TEST(TrackEdit, DeleteCutsTheRunAtTheLastTrack) {
    SongBuilder b;
    fill(b, 5);
    // A run of 5 from track 3 would end at track 7, but only 3 and 4 exist. Those two go with
    // their 4 notes, leaving 6 of 10 events.
    EXPECT_EQ(MIDIDeleteTrks(&b.song, 3, 5), 0);
    EXPECT_EQ(b.song.numTracks, 3);
    EXPECT_EQ(b.song.numEvents, 6u);
    EXPECT_EQ(trackNumbers(b.song), (std::vector<int16_t>{0, 1, 2, 0, 1, 2}));
    EXPECT_EQ(b.song.tracks[2].user, 102);
}

TEST(TrackEdit, DeleteNothingChangesNothing) {
    SongBuilder b;
    fill(b, 3);
    const MIDITrack *table = b.song.tracks;
    // Start 3 is refused here although an insert accepts it, because there is no track 3 to
    // delete. A start of -1 is refused outright and not cut down to the part of the run that
    // exists.
    const struct { int32_t start, count; } cases[] = {{0, 0}, {1, -1}, {3, 1}, {7, 2}, {-1, 2}};
    for (const auto &c : cases) {
        EXPECT_EQ(MIDIDeleteTrks(&b.song, c.start, c.count), 1) << c.start << " " << c.count;
        EXPECT_EQ(b.song.numTracks, 3);
        EXPECT_EQ(b.song.numEvents, 6u);
        EXPECT_EQ(b.song.tracks, table);
    }
}

TEST(TrackEdit, DeleteEveryTrack) {
    SongBuilder b;
    fill(b, 3);
    // The result is 1 although the tracks are gone. A song left without events gives 1, so this
    // value alone does not tell a caller that nothing was changed.
    EXPECT_EQ(MIDIDeleteTrks(&b.song, 0, 3), 1);
    EXPECT_EQ(b.song.numTracks, 0);
    EXPECT_EQ(b.song.tracks, nullptr);
    EXPECT_EQ(b.song.first, nullptr);
    EXPECT_EQ(b.song.last, nullptr);
    EXPECT_EQ(b.song.numEvents, 0u);
}

// A song with track chunks but no table gets a zeroed table for what remains.
TEST(TrackEdit, DeleteFromASongWithoutTable) {
    MIDISong s{};
    s.numTracks = 4;
    s.division = 96;
    // There are no events to time, hence 1 again, yet the count drops from 4 to 3 and a table of 3
    // entries appears.
    EXPECT_EQ(MIDIDeleteTrks(&s, 1, 1), 1);
    EXPECT_EQ(s.numTracks, 3);
    ASSERT_NE(s.tracks, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.tracks[i].user, 0);
    std::free(s.tracks);
}

}  // namespace
