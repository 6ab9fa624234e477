// The play controls without a player: keys as the terminal sends them, tempo
// and transposition edited in memory, lyrics and their encodings, and where
// the transport starts each round.
#include "play/transport/transport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "play/transport/key_decoder.h"
#include "play/transport/song_edits.h"
#include "play/transport/song_loop.h"
#include "transport_fixture.h"
#include "words/lyrics.h"

using namespace kw::host;

namespace {

struct LoadedSong {
    MIDISong song{};
    LoadedSong() {
        std::vector<uint8_t> image = kw::test::transportSong();
        MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &song);
        MIDISort(&song);
        MIDITime(&song);
        MIDIIndex(&song);
    }
    ~LoadedSong() { MIDIDrop(&song); }
    // The events that are not meta events, as (track, status, key, rTime, mTime).
    std::vector<std::vector<uint32_t>> notes() const {
        std::vector<std::vector<uint32_t>> out;
        for (const MIDIEvent *e = song.first; e; e = e->next)
            if (e->status >= 0x80 && e->status < 0xB0)
                out.push_back(
                    {static_cast<uint32_t>(e->track), e->status, e->data[0], e->rTime, e->mTime});
        return out;
    }
};

TEST(KeyDecoder, BytesAsTerminalsSendThem) {
    struct Case {
        std::vector<std::string> reads;  // what each read() returns
        std::vector<KeyAction> actions;
        std::vector<int> tracks;  // for the track keys, in order
    };
    const std::vector<Case> cases = {
        {{" "}, {KeyAction::PauseResume}, {}},
        {{"\033[D\033[C"}, {KeyAction::MeasureBack, KeyAction::MeasureForward}, {}},
        {{"\033OD"}, {KeyAction::MeasureBack}, {}},
        {{"\033[5~\033[6~"}, {KeyAction::PageBack, KeyAction::PageForward}, {}},
        {{"\033[H", "\033[1~", "\033OH"}, {KeyAction::Home, KeyAction::Home, KeyAction::Home}, {}},
        {{"\033[", "5", "~"}, {KeyAction::PageBack}, {}},  // a sequence cut between reads
        {{",."}, {KeyAction::PreviousMarker, KeyAction::NextMarker}, {}},
        {{"190"},
         {KeyAction::ToggleTrack, KeyAction::ToggleTrack, KeyAction::ToggleTrack},
         {1, 9, 10}},
        {{"s", "3"}, {KeyAction::SoloTrack}, {3}},
        {{"sx+"}, {KeyAction::TempoUp}, {}},  // `s` then no digit: nothing
        {{"+-[]"},
         {KeyAction::TempoUp, KeyAction::TempoDown, KeyAction::TransposeDown,
          KeyAction::TransposeUp},
         {}},
        {{"abl"}, {KeyAction::LoopStart, KeyAction::LoopEnd, KeyAction::LoopOff}, {}},
        {{"q"}, {KeyAction::Quit}, {}},
        {{"\033", ""}, {KeyAction::Quit}, {}},  // a lone Esc, then a quiet moment
        {{"\033[Z\033[99~xyz\x01"}, {}, {}},    // keys that mean nothing
    };
    for (const Case &c : cases) {
        KeyDecoder decoder;
        std::vector<KeyCommand> out;
        for (const std::string &r : c.reads) {
            if (r.empty())
                decoder.idle(out);
            else
                decoder.feed(reinterpret_cast<const uint8_t *>(r.data()), r.size(), out);
        }
        std::string what = c.reads.front();
        ASSERT_EQ(out.size(), c.actions.size()) << what;
        std::vector<int> tracks;
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].action, c.actions[i]) << what << " #" << i;
            if (out[i].action == KeyAction::ToggleTrack || out[i].action == KeyAction::SoloTrack)
                tracks.push_back(out[i].track);
        }
        EXPECT_EQ(tracks, c.tracks) << what;
    }
}

TEST(SongEdits, TempoScalesEveryTimeAndComesBack) {
    LoadedSong s;
    const auto before = s.notes();
    SongEdits edits(s.song);
    for (int percent : {50, 200, 75, 400, 25}) {
        edits.apply(percent, 0);
        // The same song read from a file written with that tempo.
        const uint32_t tempo = 500000u * 100 / static_cast<uint32_t>(percent);
        std::vector<uint8_t> image = kw::test::transportSong();
        ASSERT_EQ(image[22 + 2], 0x51);  // the first track's tempo event
        image[22 + 4] = static_cast<uint8_t>(tempo >> 16);
        image[22 + 5] = static_cast<uint8_t>(tempo >> 8);
        image[22 + 6] = static_cast<uint8_t>(tempo);
        MIDISong model{};
        MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &model);
        MIDISort(&model);
        MIDITime(&model);
        auto now = s.notes();
        size_t i = 0;
        for (const MIDIEvent *e = model.first; e; e = e->next)
            if (e->status >= 0x80 && e->status < 0xB0) {
                ASSERT_LT(i, now.size());
                EXPECT_EQ(now[i][3], e->rTime) << percent << " % #" << i;
                ++i;
            }
        EXPECT_EQ(i, now.size());
        MIDIDrop(&model);
    }
    edits.apply(100, 0);
    EXPECT_EQ(s.notes(), before);
    // Beyond the limits the tempo stays at them.
    edits.apply(1000, 0);
    EXPECT_EQ(edits.tempoPercent(), SongEdits::kMaxTempoPercent);
}

TEST(SongEdits, ASongWithoutTempoEventChangesSpeedFromItsStart) {
    std::vector<uint8_t> image =
        kw::test::smfImage(96, {{{0, {0x90, 0x3C, 0x64}}, {96, {0x80, 0x3C, 0x40}}}});
    MIDISong song{};
    MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &song);
    MIDISort(&song);
    MIDITime(&song);
    MIDIIndex(&song);
    SongEdits edits(song);
    edits.apply(50, 0);
    EXPECT_EQ(song.last->rTime, 1000u);  // a beat at 120 bpm is 500 ms; at half speed 1000
    MIDIDrop(&song);
}

TEST(SongEdits, TransposeLeavesDrumsAndLeavesOutNotesPushedOutOfRange) {
    LoadedSong s;
    const auto before = s.notes();
    SongEdits edits(s.song);
    edits.apply(100, 2);
    const int16_t hidden = edits.songTracks();
    ASSERT_EQ(s.song.numTracks, hidden + 1);
    EXPECT_NE(s.song.tracks[hidden].mute, 0);
    EXPECT_EQ(edits.notesLeftOut(), 1u);
    for (const auto &n : s.notes()) {
        const bool drum = (n[1] & 0x0F) == 9;
        if (drum) {
            EXPECT_TRUE(n[2] == 0x24 || n[2] == 0x26) << "drums keep their notes";
            EXPECT_EQ(n[0], 2u);
        } else if (n[0] == static_cast<uint32_t>(hidden)) {
            EXPECT_EQ(n[2], 0x7Eu) << "both ends of the note left out";
        } else {
            EXPECT_TRUE(n[2] == 0x3E || n[2] == 0x42) << n[2];
        }
    }
    // Every note start still has its end: the pairs moved together.
    for (const MIDIEvent *e = s.song.first; e; e = e->next)
        if ((e->status & 0xF0) == 0x90 && e->data[1]) {
            ASSERT_NE(e->partner, nullptr);
            EXPECT_EQ(e->partner->track, e->track);
            EXPECT_EQ(e->partner->data[0], e->data[0]);
        }
    edits.apply(100, 0);
    EXPECT_EQ(s.notes(), before);
    EXPECT_EQ(edits.notesLeftOut(), 0u);
}

TEST(Lyrics, WordsLinesAndEncodings) {
    LoadedSong s;
    Lyrics lyrics = Lyrics::find(s.song);
    ASSERT_EQ(lyrics.syllables().size(), 3u);
    EXPECT_EQ(lyrics.encoding(), "Windows-1252");
    EXPECT_EQ(lyrics.syllables()[2].text, "w\xC3\xB6rld");
    EXPECT_TRUE(lyrics.syllables()[2].newLine);
    EXPECT_EQ(lyrics.lineAt(0, "[", "]"), "[Hel]");
    EXPECT_EQ(lyrics.lineAt(150, "[", "]"), "Hel[lo ]");
    EXPECT_EQ(lyrics.lineAt(300, "[", "]"), "[w\xC3\xB6rld]");
    // A log that looks at the position seldom still gets every line, once.
    using Lines = std::vector<std::string>;
    EXPECT_EQ(lyrics.linesSungBetween(0, 192), (Lines{"Hello ", "w\xC3\xB6rld"}));
    EXPECT_EQ(lyrics.linesSungBetween(0, 191), (Lines{"Hello "}));
    EXPECT_EQ(lyrics.linesSungBetween(192, 900), Lines{});
    EXPECT_EQ(lyrics.linesSungBetween(192, 0), Lines{});

    struct Case {
        std::string bytes, encoding, utf8;
    };
    const std::vector<Case> cases = {
        {"plain words", "UTF-8", "plain words"},
        {"caf\xC3\xA9", "UTF-8", "caf\xC3\xA9"},
        {"caf\xE9 \xE9lan", "Windows-1252", "caf\xC3\xA9 \xC3\xA9lan"},
        {"\x93quoted\x94", "Windows-1252", "\xE2\x80\x9Cquoted\xE2\x80\x9D"},
        // さくら in Shift-JIS
        {"\x82\xB3\x82\xAD\x82\xE7", "Shift-JIS", "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89"},
        {"\xC0\x80", "Windows-1252", "\xC3\x80\xE2\x82\xAC"},  // an overlong form is no UTF-8
    };
    for (const Case &c : cases) {
        EXPECT_EQ(guessTextEncoding(c.bytes), c.encoding) << c.bytes;
        EXPECT_EQ(toUtf8(c.bytes, c.encoding), c.utf8) << c.bytes;
    }
}

TEST(Lyrics, AKaraokeFileSingsItsWordsTrack) {
    // Track 0 has a text of its own; track 1 is marked with `@` lines.
    std::vector<uint8_t> image = kw::test::smfImage(96, {{{0, {0xFF, 0x01, 4, 'N', 'o', 't', 'e'}}},
                                                         {{0, {0xFF, 0x01, 4, '@', 'T', 'M', 'y'}},
                                                          {0, {0xFF, 0x01, 3, '\\', 'L', 'a'}},
                                                          {96, {0xFF, 0x01, 2, 'l', 'a'}},
                                                          {192, {0xFF, 0x01, 3, '/', 'L', 'i'}}}});
    MIDISong song{};
    MIDIParse(image.data(), static_cast<uint32_t>(image.size()), &song);
    MIDISort(&song);
    Lyrics lyrics = Lyrics::find(song);
    ASSERT_EQ(lyrics.syllables().size(), 3u);
    EXPECT_EQ(lyrics.lineAt(100, "<", ">"), "La<la>");
    EXPECT_EQ(lyrics.lineAt(200, "<", ">"), "<Li>");
    MIDIDrop(&song);
}

// The messages of a song in order as (tick, bytes), meta events left out
// but for the end of track.
std::vector<std::pair<uint32_t, std::string>> messages(const MIDISong &song) {
    std::vector<std::pair<uint32_t, std::string>> out;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status == 0xFF && e->type != 0x2F) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%02X", e->status == 0xFF ? e->type : e->status);
        std::string bytes = e->status == 0xFF ? "end" : text;
        for (uint32_t i = 0; e->status != 0xFF && i < e->length; ++i) {
            std::snprintf(text, sizeof text, " %02X", e->data[i]);
            bytes += text;
        }
        out.push_back({e->mTime, bytes});
    }
    return out;
}

TEST(SongLoop, RoundsFollowOneAnotherWithTheChaseAtEachSeam) {
    // A model of the schedule: the first pass up to the loop end (768), then
    // each further round 384 ticks long, opened by the state at the loop
    // start (the program); notes sounding at a seam end there.
    LoadedSong s;
    MIDIEvent *held = s.song.first;  // the piano's note at the loop start, made to last
    while (!(held->status == 0x80 && held->data[0] == 0x7E)) held = held->next;
    held->mTime = 800;  // past the loop end: sounding at each seam
    MIDISort(&s.song);
    MIDITime(&s.song);
    MIDIIndex(&s.song);
    struct Case {
        LoopLayout layout;
        std::vector<std::pair<uint32_t, std::string>> expected;
    };
    const std::vector<std::pair<uint32_t, std::string>> firstPass = {
        {0, "C0 05"},     {0, "90 3C 64"},   {0, "99 24 64"},   {48, "89 24 40"},
        {96, "80 3C 40"}, {384, "90 7E 64"}, {384, "99 26 64"}, {432, "89 26 40"}};
    auto round = [](uint32_t seam) {
        return std::vector<std::pair<uint32_t, std::string>>{{seam, "80 7E 40"},
                                                             {seam, "C0 05"},
                                                             {seam, "90 7E 64"},
                                                             {seam, "99 26 64"},
                                                             {seam + 48, "89 26 40"}};
    };
    auto join = [](std::vector<std::vector<std::pair<uint32_t, std::string>>> parts) {
        std::vector<std::pair<uint32_t, std::string>> all;
        for (auto &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<Case> cases = {
        // Three rounds, then the rest of the song after the last one.
        {{384, 768, 3, true, std::nullopt},
         join({firstPass,
               round(768),
               round(1152),
               {{1536, "90 40 64"}, {1568, "80 7E 40"}, {1632, "80 40 40"}}})},
        // Two rounds and nothing after them: every note ends at the cut.
        {{384, 768, 2, false, std::nullopt},
         join({firstPass, round(768), {{1152, "80 7E 40"}, {1152, "end"}}})},
        // The rest up to a stop position.
        {{384, 768, 2, true, 800},
         join({firstPass,
               round(768),
               {{1152, "90 40 64"}, {1184, "80 40 40"}, {1184, "80 7E 40"}, {1184, "end"}}})},
    };
    for (const Case &c : cases) {
        MIDISong out{};
        ASSERT_TRUE(writeOutLoop(s.song, c.layout, out));
        EXPECT_EQ(messages(out), c.expected) << c.layout.rounds << " rounds";
        // Each round takes the loop's time exactly: 4 beats of 500 ms.
        const MIDIEvent *e = out.first;
        while (e && e->mTime < 1152) e = e->next;
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->rTime, 1152u * 500 / 96) << c.layout.rounds << " rounds";
        MIDIDrop(&out);
    }
    // Ticks of the written song and of the song, both ways.
    const LoopLayout l{384, 768, 3, true, std::nullopt};
    int r = -1;
    EXPECT_EQ(l.songTick(500, &r), 500u);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(l.songTick(1200, &r), 432u);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(l.songTick(1600, &r), 832u);
    EXPECT_EQ(l.writtenTick(432, 2), 1200u);
    EXPECT_EQ(l.writtenTick(832), 1600u);
}

TEST(Transport, LoopRoundsThenTheRestThenTheStopPosition) {
    LoadedSong s;
    TransportSettings settings;
    settings.loop = true;
    settings.loopStartTick = *findMarker(s.song, "loopStart");
    settings.loopEndTick = *findMarker(s.song, "loopEnd");
    settings.loopCount = 2;
    settings.stopTick = 864;
    ASSERT_EQ(settings.loopStartTick, 384u);
    ASSERT_EQ(settings.loopEndTick, 768u);
    Transport t(s.song, settings);
    t.holdAt(0);
    // The player is given the two rounds and the rest up to the stop, in
    // one song: the second round follows at 768, the rest at 1152.
    MIDISong &written = t.playSong();
    EXPECT_NE(&written, &s.song);
    EXPECT_EQ(t.playEndTick(), 864u + 384);
    EXPECT_EQ(t.reached(500, false), Transport::Step::Keep);
    EXPECT_NE(t.status().find("loop 2:1:0-3:1:0 1/2"), std::string::npos) << t.status();
    EXPECT_EQ(t.reached(800, false), Transport::Step::Keep);
    EXPECT_TRUE(t.takeNews());
    EXPECT_EQ(t.lastAction(), "loop round 2");
    EXPECT_EQ(t.songTick(800), 416u);
    EXPECT_EQ(t.reached(1160, false), Transport::Step::Keep);
    EXPECT_EQ(t.lastAction(), "loop done");
    EXPECT_EQ(t.songTick(1160), 776u);
    EXPECT_EQ(t.reached(1200, true), Transport::Step::Keep) << "the cut's time is waited for";
    EXPECT_EQ(t.reached(1248, true), Transport::Step::Stop);
    // Paused in the second round and resumed: one round is left.
    Transport u(s.song, settings);
    u.holdAt(0);
    u.playSong();
    EXPECT_EQ(u.reached(800, false), Transport::Step::Keep);
    EXPECT_EQ(u.key({KeyAction::PauseResume}, u.songTick(800)), Transport::Step::Pause);
    EXPECT_EQ(u.key({KeyAction::PauseResume}, 0), Transport::Step::Restart);
    u.playSong();
    EXPECT_EQ(u.playStartTick(), 416u);
    EXPECT_EQ(u.playEndTick(), 864u) << "the rest follows the round in play";
}

TEST(Transport, ALongCountedLoopIsWrittenOutABatchAtATime) {
    // A thousand rounds of 2 s are not written out at once: some minutes of
    // them, then a restart for the next ones; the count goes on.
    LoadedSong s;
    TransportSettings settings;
    settings.loop = true;
    settings.loopStartTick = 384;
    settings.loopEndTick = 768;
    settings.loopCount = 1000;
    Transport t(s.song, settings);
    t.holdAt(0);
    t.playSong();
    const uint32_t end = t.playEndTick();
    ASSERT_EQ((end - 768) % 384, 0u);
    const int rounds = static_cast<int>((end - 768) / 384) + 1;
    EXPECT_GE(rounds, 300) << "ten minutes of rounds";
    EXPECT_LT(rounds, 1000);
    EXPECT_EQ(t.reached(end, true), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 384u);
    EXPECT_NE(t.status().find(" " + std::to_string(rounds + 1) + "/1000"), std::string::npos)
        << t.status();
    // Written whole when asked for (render), with the rest after them.
    settings.allRounds = true;
    Transport all(s.song, settings);
    all.holdAt(0);
    all.playSong();
    EXPECT_EQ(all.playEndTick(), 768u + 999 * 384 + 96) << "the rest ends at 864";
}

TEST(Transport, PauseSeekMuteAndLimits) {
    LoadedSong s;
    TransportSettings settings;
    settings.tempoPercent = 400;
    Transport t(s.song, settings);
    EXPECT_EQ(t.key({KeyAction::PauseResume}, 200), Transport::Step::Pause);
    EXPECT_TRUE(t.paused());
    EXPECT_EQ(t.startTick(), 200u);
    // Paused, a seek moves where playback resumes, and nothing starts.
    EXPECT_EQ(t.key({KeyAction::MeasureForward}, 0), Transport::Step::Keep);
    EXPECT_EQ(t.startTick(), 384u);
    EXPECT_EQ(t.key({KeyAction::PauseResume}, 0), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 384u);
    EXPECT_EQ(t.key({KeyAction::Home}, 500), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 0u);
    EXPECT_EQ(t.key({KeyAction::NextMarker}, 10), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 384u);
    EXPECT_EQ(t.key({KeyAction::PageForward}, 10), Transport::Step::Keep) << "past the end";
    // The tempo at its limit stays there, and the status line says so.
    EXPECT_EQ(t.key({KeyAction::TempoUp}, 10), Transport::Step::Keep);
    EXPECT_NE(t.status().find("400 % (limit)"), std::string::npos) << t.status();
    // Mute and solo set the track table's flags.
    EXPECT_EQ(t.key({KeyAction::SoloTrack, 2}, 10), Transport::Step::Restart);
    EXPECT_NE(s.song.tracks[1].mute, 0);
    EXPECT_EQ(s.song.tracks[2].mute, 0);
    EXPECT_EQ(t.key({KeyAction::ToggleTrack, 2}, 10), Transport::Step::Restart);
    EXPECT_NE(s.song.tracks[2].mute, 0);
    EXPECT_EQ(t.key({KeyAction::ToggleTrack, 7}, 10), Transport::Step::Keep) << "no track 7";
    EXPECT_EQ(t.key({KeyAction::Quit}, 10), Transport::Step::Stop);
}

TEST(Transport, LoopKeysSetTheLoopAtThePosition) {
    LoadedSong s;
    Transport t(s.song, {});
    EXPECT_EQ(t.key({KeyAction::LoopStart}, 96), Transport::Step::Keep);
    EXPECT_EQ(t.key({KeyAction::LoopEnd}, 50), Transport::Step::Keep) << "an end before the start";
    EXPECT_EQ(t.key({KeyAction::LoopEnd}, 480), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 96u);
    EXPECT_NE(t.status().find("loop 1:2:0-2:2:0"), std::string::npos) << t.status();
    // An endless loop is written out a batch of rounds at a time; the next
    // batch starts again at the loop start.
    t.playSong();
    EXPECT_EQ(t.playStartTick(), 96u);
    EXPECT_EQ(t.reached(480, false), Transport::Step::Keep);
    const uint32_t batchEnd = t.playEndTick();
    EXPECT_GT(batchEnd, 480u);
    EXPECT_EQ((batchEnd - 96) % 384, 0u);
    EXPECT_EQ(t.reached(batchEnd, true), Transport::Step::Restart);
    EXPECT_EQ(t.startTick(), 96u);
    EXPECT_EQ(t.key({KeyAction::LoopOff}, 300), Transport::Step::Restart);
    EXPECT_EQ(&t.playSong(), &s.song);
}

}  // namespace
