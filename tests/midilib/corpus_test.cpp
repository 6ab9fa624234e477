// Every file of the reader test corpus, and every seed of the fuzzer, goes
// through the whole pipeline (read, sort, time, index, mark, write, read
// again, drop) and must report exactly the warnings its oddities call for.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kwmidi.h"
#include "midilib/song_files.h"

namespace {

using kw::test::ParsedSong;

struct Expected {
    const char *file;   // in the corpus, or in fuzz/seeds for the seed table
    uint32_t flags;     // after MIDIParse and MIDITime
    int32_t result;     // of MIDIParse
    int16_t format;
    int16_t numTracks;
    int16_t division;
    uint32_t numEvents;
};

// Worked out from each file's bytes by the reader's rules.
const Expected kCorpus[] = {
    // A format 0 header over two MTrk chunks: both tracks are read.
    {"test-2-tracks-type-0.mid", MIDI_WARN_FORMAT0, 0, 0, 2, 96, 38},
    {"test-2-tracks-type-1.mid", 0, 0, 1, 2, 96, 38},
    // Format 2 is not taken: the header is rejected (format 0, division 0),
    // the two MTrk chunks still become two tracks.
    {"test-2-tracks-type-2.mid", MIDI_WARN_HEADER | MIDI_WARN_FORMAT0 | MIDI_WARN_TRACKS, 0, 0, 2, 0, 38},
    {"test-all-gm-percussion.mid", 0, 0, 0, 1, 96, 432},
    {"test-all-gm-sounds.mid", 0, 0, 0, 1, 96, 1284},
    {"test-all-gm2-sounds.mid", 0, 0, 0, 1, 96, 3185},
    {"test-all-gs-sounds.mid", 0, 0, 0, 1, 96, 15137},
    {"test-all-microsoft-gs-wavetable-synth-sounds.mid", 0, 0, 0, 1, 96, 2717},
    {"test-all-xg-sounds.mid", 0, 0, 0, 1, 96, 13685},
    {"test-c-major-scale.mid", 0, 0, 0, 1, 96, 29},
    {"test-control-00-20-bank-select.mid", 0, 0, 0, 1, 96, 34},
    {"test-control-40-damper.mid", 0, 0, 0, 1, 96, 25},
    {"test-control-41-portamento.mid", 0, 0, 0, 1, 96, 25},
    {"test-control-54-portamento-control.mid", 0, 0, 0, 1, 96, 10},
    {"test-control-7c-omni-mode-off.mid", 0, 0, 0, 1, 96, 6},
    {"test-control-7d-omni-mode-on.mid", 0, 0, 0, 1, 96, 6},
    {"test-control-7e-mono-mode-on.mid", 0, 0, 0, 1, 96, 6},
    {"test-control-7f-poly-mode-on.mid", 0, 0, 0, 1, 96, 6},
    // One byte after the last chunk: a tail of 8 bytes or fewer is ignored quietly.
    {"test-corrupt-file-extra-byte.mid", 0, 0, 0, 1, 96, 21},
    // The MTrk length (246) reaches one byte past the image: reading stops
    // there, so the header's one track never arrives and nothing is read.
    {"test-corrupt-file-missing-byte.mid", MIDI_WARN_FORMAT0 | MIDI_WARN_CHUNK | MIDI_WARN_TRACKS, 1, 0, 0, 96, 0},
    // Zero bytes: no chunk at all.
    {"test-empty-file.mid", MIDI_WARN_FORMAT0 | MIDI_WARN_NOHEADER, 1, 0, 0, 0, 0},
    // One track holding only its end-of-track event: no events, result 1.
    {"test-empty.mid", 0, 1, 0, 1, 96, 0},
    {"test-gm2-doggy-78-00-38-4c.mid", 0, 0, 0, 1, 96, 15},
    {"test-gm2-doggy-79-01-7b.mid", 0, 0, 0, 1, 96, 15},
    {"test-gs-doggy-01-00-7b.mid", 0, 0, 0, 1, 96, 15},
    // F1 in the track drops its rest: the four text events before it stay.
    {"test-illegal-message-all.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    // Each illegal-message file has one system common or real-time status
    // (F1-F6, F8-FE) after its four text events; the scale after it is dropped.
    {"test-illegal-message-f1-xx.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f2-xx-xx.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f3-xx.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f4.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f5.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f6.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f8.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-f9.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-fa.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-fb.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-fc.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-fd.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-illegal-message-fe.mid", MIDI_WARN_SYSTEM, 0, 0, 1, 96, 4},
    {"test-karaoke-kar.mid", 0, 0, 1, 3, 100, 91},
    {"test-multichannel-chords-0.mid", 0, 0, 0, 1, 96, 60},
    {"test-multichannel-chords-1.mid", 0, 0, 1, 3, 96, 60},
    {"test-multichannel-chords-2.mid", 0, 0, 1, 2, 96, 60},
    {"test-multichannel-chords-3.mid", 0, 0, 1, 3, 96, 60},
    // A "Junk" chunk between header and track is kept, not reported.
    {"test-non-midi-track.mid", 0, 0, 0, 1, 96, 29},
    // Text: "not " is read as a chunk whose length reaches far past the image.
    {"test-not-a-midi-file.mid", MIDI_WARN_FORMAT0 | MIDI_WARN_CHUNK | MIDI_WARN_NOHEADER, 1, 0, 0, 0, 0},
    {"test-note-on-velocity.mid", 0, 0, 0, 1, 96, 32},
    {"test-rpn-00-00-pitch-bend-range.mid", 0, 0, 0, 1, 96, 3884},
    {"test-rpn-00-01-fine-tuning.mid", 0, 0, 0, 1, 96, 67},
    {"test-rpn-00-02-coarse-tuning.mid", 0, 0, 0, 1, 96, 48},
    {"test-rpn-00-05-modulation-depth-range.mid", 0, 0, 0, 1, 96, 1974},
    // A meta event between running-status notes keeps running status.
    {"test-running-status-metaevent.mid", 0, 0, 0, 1, 96, 21},
    // A data byte right after a system exclusive event has no status to run
    // on: the rest of the track (the second half of the scale) is dropped.
    {"test-running-status-sysex.mid", MIDI_WARN_NOSTATUS, 0, 0, 1, 96, 13},
    {"test-silence-all-notes-off.mid", 0, 0, 0, 1, 96, 5},
    {"test-silence-end-of-track.mid", 0, 0, 0, 1, 96, 3},
    {"test-silence-text-metaevent.mid", 0, 0, 0, 1, 96, 4},
    {"test-smpte-offset.mid", 0, 0, 0, 1, 96, 22},
    {"test-sysex-7e-06-01-id-request.mid", 0, 0, 0, 1, 96, 6},
    {"test-sysex-7e-09-01-gm1-enable.mid", 0, 0, 0, 1, 96, 6},
    {"test-sysex-7e-09-02-gm-disable.mid", 0, 0, 0, 1, 96, 6},
    {"test-sysex-7e-09-03-gm2-enable.mid", 0, 0, 0, 1, 96, 6},
    {"test-sysex-7f-04-03-master-fine-tuning.mid", 0, 0, 0, 1, 96, 22},
    {"test-sysex-7f-04-04-master-coarse-tuning.mid", 0, 0, 0, 1, 96, 31},
    {"test-sysex-7x-08-0x-scale-tuning.mid", 0, 0, 0, 1, 96, 148},
    {"test-sysex-gs-40-1x-15-drum-part-change.mid", 0, 0, 0, 1, 96, 25},
    {"test-sysex-gs-40-1x-4x-scale-tuning.mid", 0, 0, 0, 1, 96, 18},
    // The end-of-track event stands a half note after the last note: no oddity.
    {"test-track-length.mid", 0, 0, 0, 1, 96, 7},
    {"test-vlq-2-byte.mid", 0, 0, 0, 1, 96, 21},
    {"test-vlq-3-byte.mid", 0, 0, 0, 1, 96, 21},
    {"test-vlq-4-byte.mid", 0, 0, 0, 1, 96, 21},
    {"test-xg-doggy-40-00-30.mid", 0, 0, 0, 1, 96, 15},
    {"test-xg-doggy-7e-00-00-54.mid", 0, 0, 0, 1, 96, 15},
};

// The fuzzer's seeds (fuzz/make_seeds.py says how each is built).
const Expected kSeeds[] = {
    // An MTrk length of 0xFFFFFFF0 must not wrap the chunk test: reading stops.
    {"chunk-past-end.mid", MIDI_WARN_CHUNK | MIDI_WARN_TRACKS, 0, 1, 1, 96, 16},
    // Five tracks, each cut off or overlong: a last event with a data byte, an
    // end-of-track event, a system exclusive or a length missing is dropped;
    // bytes behind the end-of-track event are ignored.  1 + 16 + 16 + 1 + 1.
    {"cut-off-tracks.mid", MIDI_WARN_TRACKEND, 0, 1, 5, 96, 35},
    {"division-zero-and-empty.mid", MIDI_WARN_HEADER | MIDI_WARN_FORMAT0 | MIDI_WARN_TRACKS, 1, 0, 2, 0, 0},
    {"foreign-chunks.mid", 0, 0, 0, 1, 96, 16},
    {"format0-scale.mid", 0, 0, 0, 1, 96, 18},
    {"format1-three-tracks.mid", 0, 0, 1, 3, 480, 35},
    // Format 2, and later an MThd of length 8: both rejected, no second-header warning.
    {"format2-long-header.mid", MIDI_WARN_HEADER | MIDI_WARN_FORMAT0 | MIDI_WARN_TRACKS, 0, 0, 2, 0, 32},
    // Quantities of five and six bytes; the track's tick time wraps past 2^32.
    {"long-vlq-and-wrap.mid", 0, 0, 0, 1, 32767, 5},
    // A 2-byte tempo and a 3-byte time signature (timing warnings), a time
    // signature of 2^31 and one of 0 beats, a tempo below the division.
    {"meta-odd-lengths.mid", MIDI_WARN_TEMPO | MIDI_WARN_TIMESIG, 0, 1, 1, 96, 12},
    {"smpte-division.mid", 0, 0, 1, 1, -6360, 17},
    {"sysex-running-status.mid", MIDI_WARN_NOSTATUS, 0, 0, 1, 96, 4},
    // F1 in track 0, a data byte first in track 1, FE first in track 2.
    {"system-and-nostatus.mid", MIDI_WARN_SYSTEM | MIDI_WARN_NOSTATUS, 0, 1, 3, 96, 1},
    {"tiny.mid", MIDI_WARN_NOHEADER | MIDI_WARN_FORMAT0, 1, 0, 0, 0, 0},
    // A track before the header, and a second valid header whose values win.
    {"track-before-header-twice.mid", MIDI_WARN_HEADER2, 0, 1, 2, 120, 32},
    {"zero-length-chunk.mid", MIDI_WARN_CHUNK | MIDI_WARN_TRACKS, 0, 1, 1, 96, 16},
};

std::string warningNames(uint32_t f) {
    static const std::pair<uint32_t, const char *> names[] = {
        {MIDI_WARN_TEMPO, "TEMPO"},       {MIDI_WARN_HEADER, "HEADER"},       {MIDI_WARN_FORMAT0, "FORMAT0"},
        {MIDI_WARN_SYSTEM, "SYSTEM"},     {MIDI_WARN_NOSTATUS, "NOSTATUS"},   {MIDI_WARN_TRACKEND, "TRACKEND"},
        {MIDI_WARN_CHUNK, "CHUNK"},       {MIDI_WARN_NOHEADER, "NOHEADER"},   {MIDI_WARN_TRACKS, "TRACKS"},
        {MIDI_WARN_HEADER2, "HEADER2"},   {MIDI_WARN_TIMESIG, "TIMESIG"}};
    std::string s;
    for (const auto &[bit, name] : names)
        if (f & bit) {
            if (!s.empty()) s.push_back('|');
            s.append(name);
        }
    return s.empty() ? "none" : s;
}

constexpr uint32_t kTimingWarnings = MIDI_WARN_TEMPO | MIDI_WARN_TIMESIG;

bool inTimeOrder(const kw::test::Tracks &tracks) {
    for (const auto &t : tracks)
        for (size_t i = 1; i < t.size(); ++i)
            if (t[i - 1].mTime > t[i].mTime) return false;
    return true;
}

void runPipeline(const std::string &path, const Expected &x) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    std::vector<uint8_t> image = kw::test::readBytes(path);
    ParsedSong song(image);
    MIDISong &s = song.s;

    EXPECT_EQ(song.result, x.result);
    EXPECT_EQ(warningNames(s.flags), warningNames(x.flags & ~kTimingWarnings));
    EXPECT_EQ(s.format, x.format);
    EXPECT_EQ(s.numTracks, x.numTracks);
    EXPECT_EQ(s.division, x.division);
    EXPECT_EQ(s.numEvents, x.numEvents);
    EXPECT_EQ(s.tracks == nullptr, x.numEvents == 0);
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        ASSERT_GE(e->track, 0);
        ASSERT_LT(e->track, s.numTracks);
        EXPECT_FALSE(e->status == 0xFF && e->type == 0x2F) << "end-of-track events are never stored";
        EXPECT_EQ(e->rTime, 0xFFFFFFFFu);
    }
    const kw::test::Tracks fileOrder = kw::test::eventsPerTrack(s);

    MIDISort(&s);
    uint32_t n = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++n)
        if (e->next) {
            ASSERT_LE(e->mTime, e->next->mTime);
        }
    EXPECT_EQ(n, s.numEvents);
    const kw::test::Tracks sorted = kw::test::eventsPerTrack(s);
    if (inTimeOrder(fileOrder)) {
        EXPECT_EQ(sorted, fileOrder) << "sorting keeps each track's order";
    }

    // A song without a usable division keeps its times unread (result 1).
    EXPECT_EQ(MIDITime(&s), s.numEvents && s.division != 0 ? 0 : 1);
    EXPECT_EQ(warningNames(s.flags), warningNames(s.division != 0 ? x.flags : x.flags & ~kTimingWarnings));
    MIDIIndex(&s);
    for (uint32_t i = 0; i < s.numEvents; ++i) ASSERT_EQ(s.index[i]->index, i);

    // From the start every event is sent except meta events other than ports.
    int32_t marked = MIDIRescan(&s, 0);
    bool any = false;
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        bool expect = e->status != 0xFF || e->type == 0x21;
        EXPECT_EQ((e->flags & MIDI_EV_PLAY) != 0, expect);
        any = any || expect;
    }
    EXPECT_EQ(marked, any ? 1 : 0);
    if (s.last) {
        MIDIRescan(&s, s.last->mTime / 2 + 1);
        for (const MIDIEvent *e = s.first; e; e = e->next)
            if (e->mTime > s.last->mTime / 2 && e->status != 0xFF) {
                EXPECT_TRUE(e->flags & MIDI_EV_PLAY);
            }
    }

    // Written and read again: the same events per track, no new oddity.
    ParsedSong again(song.write());
    EXPECT_EQ(again.result, x.result);
    EXPECT_EQ(again.s.numTracks, s.numTracks);
    EXPECT_EQ(kw::test::eventsPerTrack(again.s), sorted);
    if (s.division != 0 && s.numTracks > 0) {
        EXPECT_EQ(again.s.flags & ~(MIDI_WARN_FORMAT0 | MIDI_WARN_TRACKS), 0u) << warningNames(again.s.flags);
    }
}

std::string testName(const char *file) {
    std::string name = file;
    name = name.substr(0, name.size() - 4);
    for (char &c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class Corpus : public ::testing::TestWithParam<Expected> {};
class Seeds : public ::testing::TestWithParam<Expected> {};

TEST(CorpusFiles, TableNamesEveryFileOfTheCorpus) {
    std::set<std::string> onDisk, inTable;
    for (const std::string &p : kw::test::midiFilesIn(kw::test::corpusDir()))
        onDisk.insert(std::filesystem::path(p).filename().string());
    for (const Expected &e : kCorpus) inTable.insert(e.file);
    ASSERT_FALSE(onDisk.empty()) << "no .mid files in " << kw::test::corpusDir();
    EXPECT_EQ(onDisk, inTable);
    EXPECT_EQ(onDisk.size(), 72u);
}

TEST_P(Corpus, WholePipelineReportsTheFilesOddities) {
    runPipeline(kw::test::corpusDir() + "/" + GetParam().file, GetParam());
}

TEST_P(Seeds, WholePipelineReportsTheFilesOddities) {
    runPipeline(kw::test::seedsDir() + "/" + GetParam().file, GetParam());
}

TEST(SeedFiles, TableNamesEverySeed) {
    std::set<std::string> onDisk, inTable;
    for (const std::string &p : kw::test::midiFilesIn(kw::test::seedsDir()))
        onDisk.insert(std::filesystem::path(p).filename().string());
    for (const Expected &e : kSeeds) inTable.insert(e.file);
    EXPECT_EQ(onDisk, inTable);
}

INSTANTIATE_TEST_SUITE_P(TestMidiFiles, Corpus, ::testing::ValuesIn(kCorpus),
                         [](const auto &p) { return testName(p.param.file); });
INSTANTIATE_TEST_SUITE_P(FuzzSeeds, Seeds, ::testing::ValuesIn(kSeeds),
                         [](const auto &p) { return testName(p.param.file); });

TEST(CorpusFiles, ForeignChunkIsKeptAndWrittenRightAfterTheHeader) {
    std::vector<uint8_t> image = kw::test::readBytes(kw::test::corpusDir() + "/test-non-midi-track.mid");
    ASSERT_GT(image.size(), 14u + 35u);
    ParsedSong song(image);
    ASSERT_NE(song.s.firstChunk, nullptr);
    EXPECT_EQ(song.s.firstChunk, song.s.lastChunk);
    ASSERT_EQ(song.s.firstChunk->size, 35u); // "Junk", length 27, 27 bytes
    EXPECT_EQ(0, std::memcmp(song.s.firstChunk->bytes, image.data() + 14, 35));
    std::vector<uint8_t> out = song.write();
    ASSERT_GT(out.size(), 14u + 35u);
    EXPECT_TRUE(std::equal(image.begin() + 14, image.begin() + 49, out.begin() + 14));
}

TEST(CorpusFiles, RunningStatusSurvivesAMetaEventButNotASystemExclusive) {
    ParsedSong meta(kw::test::readBytes(kw::test::corpusDir() + "/test-running-status-metaevent.mid"));
    int notes = 0;
    for (const MIDIEvent *e = meta.s.first; e; e = e->next)
        if (e->status == 0x90) ++notes;
    EXPECT_EQ(notes, 16); // the whole C major scale, on and off

    ParsedSong sysex(kw::test::readBytes(kw::test::corpusDir() + "/test-running-status-sysex.mid"));
    notes = 0;
    int sysexes = 0;
    for (const MIDIEvent *e = sysex.s.first; e; e = e->next) {
        notes += e->status == 0x90;
        sysexes += e->status == 0xF0;
    }
    EXPECT_EQ(notes, 8);   // the first four notes, on and off
    EXPECT_EQ(sysexes, 1); // the message itself is kept
}

// More MTrk chunks than a 16-bit track number can count: the ones beyond
// 32767 are skipped and reported, and no event gets a negative track.
TEST(GeneratedOddities, MoreTracksThanATrackNumberHolds) {
    std::vector<uint8_t> image = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0x80, 0x10, 0, 96};
    const uint8_t track[] = {'M', 'T', 'r', 'k', 0, 0, 0, 8, 0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00};
    for (int i = 0; i < 32784; ++i) image.insert(image.end(), track, track + sizeof track);
    ParsedSong song(image);
    EXPECT_EQ(song.result, 0);
    EXPECT_EQ(song.s.numTracks, 32767);
    EXPECT_TRUE(song.s.flags & MIDI_WARN_TRACKS);
    EXPECT_EQ(song.s.numEvents, 32767u);
    for (const MIDIEvent *e = song.s.first; e; e = e->next) {
        ASSERT_GE(e->track, 0);
        ASSERT_LT(e->track, song.s.numTracks);
    }
    MIDISort(&song.s);
    MIDITime(&song.s);
    MIDIIndex(&song.s);
    EXPECT_EQ(MIDIRescan(&song.s, 0), 1);
    ParsedSong again(song.write());
    EXPECT_EQ(again.s.numTracks, 32767);
    EXPECT_EQ(again.s.numEvents, 32767u);
    EXPECT_EQ(again.s.flags, 0u);
}

// Length fields far beyond the bytes that are there, in a file of a few
// dozen bytes: the events are dropped as cut off, nothing huge is asked for.
TEST(GeneratedOddities, HugeLengthFieldsInATinyFile) {
    const std::vector<uint8_t> sysex = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                        'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                        0x00, 0x90, 0x3C, 0x40, 0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 0x01};
    const std::vector<uint8_t> meta = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, 0, 10,
                                       0x00, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x01, 0xFF, 0xFF, 0x7F};
    for (const auto &image : {sysex, meta}) {
        ParsedSong song(image);
        EXPECT_EQ(song.result, 0);
        EXPECT_EQ(song.s.numEvents, 1u);
        EXPECT_EQ(song.s.flags, MIDI_WARN_TRACKEND);
    }
}

} // namespace
