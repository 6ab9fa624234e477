// What kwhost record plays with a take: the clicks of the metronome and the
// count-in, alone or put into a song, and the tick of a moment in a song by
// its tempo map.
#include <gtest/gtest.h>

#include <vector>

#include "kwmidi.h"
#include "record/performance.h"
#include "record/tempo_map.h"
#include "song_events.h"

using namespace kw::host;

namespace {

struct Click {
    uint32_t tick;
    uint8_t key;
};

// The clicks' note starts in track `track`.
std::vector<Click> clicksOf(const MIDISong &song, int16_t track) {
    std::vector<Click> out;
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->track == track && e->status == 0x99 && e->data[1] > 0)
            out.push_back({e->mTime, e->data[0]});
    return out;
}

// A song at division 96: 100 bpm, 3/4 from the start, 150 bpm from tick 576
// (measure 3), a note on every quarter to tick 1152.
struct TestSong {
    MIDISong song{};
    TestSong() {
        song.format = 1;
        song.division = 96;
        MIDIInsertTrks(&song, 0, 2);
        auto add = [&](uint32_t tick, int16_t track, uint8_t status, std::vector<uint8_t> data,
                       uint8_t type = 0) {
            kw::test::appendEvent(song, tick, track, status, data, type);
        };
        add(0, 0, 0xFF, {0x09, 0x27, 0xC0}, 0x51);  // 600000 us: 100 bpm
        add(0, 0, 0xFF, {3, 2, 24, 8}, 0x58);
        add(576, 0, 0xFF, {0x06, 0x1A, 0x80}, 0x51);  // 400000 us: 150 bpm
        for (uint32_t t = 0; t <= 1152; t += 96) add(t, 1, 0x90, {60, 90});
        MIDISort(&song);
        MIDITime(&song);
        MIDIIndex(&song);
    }
    ~TestSong() { MIDIDrop(&song); }
};

}  // namespace

TEST(ClickSong, CountInThenABeatGridWithBarOnesAccented) {
    Performance p;
    std::string error;
    TickScale scale;  // 120 bpm, division 500
    ASSERT_TRUE(p.buildClicks(scale, {3, 4}, 2, true, 3000, error)) << error;
    // Lead-in of kLeadInMs (a tick is a millisecond here), then 2 bars of 3/4.
    EXPECT_EQ(p.startTick(), 0u);
    EXPECT_EQ(p.zeroTick(), kLeadInMs + 2 * 3 * 500);
    EXPECT_EQ(p.zeroMs(), p.zeroTick());
    EXPECT_EQ(p.countInClicks(), 6u);
    const auto clicks = clicksOf(p.song(), 1);
    // 3 s after time 0 at a beat each 500 ms: 6 beats and one to close.
    ASSERT_EQ(clicks.size(), 6u + 7u);
    for (size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i].tick, kLeadInMs + i * 500) << i;
        EXPECT_EQ(clicks[i].key, i % 3 == 0 ? kAccentClick : kBeatClick) << i;
    }
    // Time 0 is an accented click: the bars of the file start there.
    EXPECT_EQ(clicks[6].tick, p.zeroTick());
    // Every start has its end on the same key, velocity 0.
    int open = 0;
    for (const MIDIEvent *e = p.song().first; e; e = e->next)
        if (e->status == 0x99) open += e->data[1] ? 1 : -1;
    EXPECT_EQ(open, 0);

    // Count-in alone: its clicks and nothing after time 0.
    Performance only;
    ASSERT_TRUE(only.buildClicks(scale, {4, 4}, 1, false, 0, error)) << error;
    EXPECT_EQ(clicksOf(only.song(), 1).size(), 4u);
}

TEST(ClickSong, OverdubPutsLeadInAndCountInAtTheStartAndClicksOnTheSongsBeats) {
    TestSong s;
    Performance p;
    std::string error;
    const uint32_t from = 288;  // measure 2 of 3/4
    ASSERT_TRUE(p.buildOverdub(s.song, from, 1, true, error)) << error;
    EXPECT_EQ(p.startTick(), from);
    // The lead-in at 100 bpm (6250 us a tick) and one bar of 3/4.
    const uint32_t lead = (kLeadInMs * 1000 + 6249) / 6250;
    EXPECT_EQ(p.gapTicks(), lead + 3 * 96);
    const int16_t clickTrack = 2;
    const auto clicks = clicksOf(p.song(), clickTrack);
    // The count-in: beats from the end of the lead-in, beat 1 accented.
    ASSERT_GE(clicks.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clicks[i].tick, from + lead + i * 96);
        EXPECT_EQ(clicks[i].key, i == 0 ? kAccentClick : kBeatClick);
    }
    // Then every beat of the song from `from` to its end, moved by the gap;
    // measure starts (every 3 beats from tick 0) accented.
    ASSERT_EQ(clicks.size(), 3u + (1152 - from) / 96 + 1);
    for (size_t i = 3; i < clicks.size(); ++i) {
        const uint32_t songTick = from + static_cast<uint32_t>(i - 3) * 96;
        EXPECT_EQ(clicks[i].tick, songTick + p.gapTicks()) << i;
        EXPECT_EQ(clicks[i].key, songTick % 288 == 0 ? kAccentClick : kBeatClick) << i;
    }
    // The song's notes: before `from` where they were, from it on moved by the gap.
    std::vector<uint32_t> notes;
    for (const MIDIEvent *e = p.song().first; e; e = e->next)
        if (e->status == 0x90) notes.push_back(e->mTime);
    ASSERT_EQ(notes.size(), 13u);
    EXPECT_EQ(notes[2], 192u);
    EXPECT_EQ(notes[3], from + p.gapTicks());
    // The count-in goes at the tempo in force at the start, and the song after
    // it keeps its own times: what was 1 tick before the tempo change plays
    // exactly as far from time 0 as in the song.
    EXPECT_EQ(p.zeroMs() - p.startMs(), (lead + 3 * 96) * 6250 / 1000);
    EXPECT_NEAR(MIDIMtoR(&p.song(), 1152 + p.gapTicks()) - p.zeroMs(),
                MIDIMtoR(&s.song, 1152) - MIDIMtoR(&s.song, from), 1.0);
    // Marked for the start: the notes before it are not played.
    for (const MIDIEvent *e = p.song().first; e; e = e->next) {
        if (e->status == 0x90 && e->mTime < from) {
            EXPECT_FALSE(e->flags & MIDI_EV_PLAY);
        }
    }
}

TEST(TempoMap, TicksOfMomentsFollowTheSongsTempoChanges) {
    TestSong s;
    TempoMap map(s.song);
    // Every tick's time as the library times it, and back.
    for (uint32_t tick : {0u, 1u, 95u, 96u, 575u, 576u, 577u, 1000u, 1152u}) {
        const uint64_t us = map.usAt(tick);
        // The library rounds to the millisecond.
        EXPECT_NEAR(static_cast<double>(us) / 1000, MIDIMtoR(&s.song, tick), 1.0) << tick;
        EXPECT_EQ(map.tickAt(us), tick) << tick;
    }
    // Half a tick either way rounds to the nearest: 6250 us a tick before
    // the change, 4166 after.
    EXPECT_EQ(map.tickAt(map.usAt(100) + 3124), 100u);
    EXPECT_EQ(map.tickAt(map.usAt(100) + 3126), 101u);
    EXPECT_EQ(map.tickAt(map.usAt(600) + 2084), 601u);
    EXPECT_EQ(map.tickAt(map.usAt(600) + 2082), 600u);
}
