// Editing a read song and making it ready again gives the times of the
// equivalent file; conversions agree with the timing pass at every event.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "kwmidi.h"
#include "support/smf_bytes.h"

using kw::test::SmfEvent;
using kw::test::smfImage;
using kw::test::SmfTrack;
using kw::test::tempoEvent;
using kw::test::timeSigEvent;

namespace {

// A song read from an image and made ready: sorted, timed, indexed.
struct ReadySong {
    MIDISong song{};
    explicit ReadySong(const std::vector<uint8_t> &image) {
        MIDIParse(image.data(), uint32_t(image.size()), &song);
        ready();
    }
    ~ReadySong() { MIDIDrop(&song); }
    void ready() {
        MIDISort(&song);
        MIDITime(&song);
        MIDIIndex(&song);
    }
};

MIDIEvent *findEvent(MIDISong &s, uint32_t tick, int16_t track, uint8_t status) {
    for (MIDIEvent *e = s.first; e; e = e->next)
        if (e->mTime == tick && e->track == track && e->status == status) return e;
    return nullptr;
}

void expectSameEvents(const MIDISong &got, const MIDISong &want) {
    ASSERT_EQ(got.numEvents, want.numEvents);
    ASSERT_EQ(got.numTracks, want.numTracks);
    const MIDIEvent *g = got.first;
    const MIDIEvent *w = want.first;
    for (uint32_t i = 0; i < want.numEvents; ++i, g = g->next, w = w->next) {
        ASSERT_NE(g, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(g->mTime, w->mTime) << i;
        EXPECT_EQ(g->rTime, w->rTime) << i;
        EXPECT_EQ(g->uTime, w->uTime) << i;
        EXPECT_EQ(g->track, w->track) << i;
        EXPECT_EQ(g->status, w->status) << i;
        EXPECT_EQ(g->type, w->type) << i;
        ASSERT_EQ(g->length, w->length) << i;
        EXPECT_EQ(std::memcmp(g->data, w->data, w->length), 0) << i;
    }
}

SmfTrack conductor(bool withLateTempo) {
    SmfTrack t = {tempoEvent(0, 500000), timeSigEvent(0, 3, 2), tempoEvent(768, 400000),
                  timeSigEvent(1152, 6, 3)};
    if (withLateTempo) t.push_back(tempoEvent(2000, 600000));
    return t;
}

SmfTrack melody(bool edited) {
    SmfTrack t;
    for (uint32_t tick = 0; tick < 3000; tick += 48) {
        if (edited && tick == 480) continue;  // the removed note
        t.push_back({tick, {0x90, uint8_t(60 + tick % 12), 100}});
        if (edited && tick == 960) t.push_back({1000, {0x91, 67, 80}});  // the inserted note
    }
    return t;
}

SmfTrack other() {
    SmfTrack t = {tempoEvent(1500, 300000)};  // deleted with its track
    for (uint32_t tick = 0; tick < 3000; tick += 100)
        t.push_back({tick, {0xC2, uint8_t(tick % 128)}});
    std::stable_sort(t.begin(), t.end(),
                     [](const SmfEvent &a, const SmfEvent &b) { return a.tick < b.tick; });
    return t;
}

TEST(EditRetime, EditedSongTimesLikeTheEquivalentFile) {
    ReadySong s(smfImage(96, {conductor(false), melody(false), other()}));

    // A note placed by time gets the times the timing pass would give it.
    MIDIEvent *note = MIDINewEvent(2);
    note->mTime = 1000;
    note->track = 1;
    note->status = 0x91;
    note->data[0] = 67;
    note->data[1] = 80;
    MIDIInsertM(&s.song, note);
    const uint32_t insertedR = note->rTime;
    const uint32_t insertedU = note->uTime;
    MIDITime(&s.song);  // InsertM keeps time order: no sort needed
    EXPECT_EQ(note->uTime, insertedU);
    EXPECT_LE(note->rTime - insertedR, 1u);  // the pass rounds, the conversion cuts

    MIDIIndex(&s.song);
    MIDIEvent *tempo = MIDINewEvent(3);
    tempo->mTime = 2000;
    tempo->track = 0;
    tempo->status = 0xFF;
    tempo->type = 0x51;
    std::memcpy(tempo->data, "\x09\x27\xC0", 3);  // 600000
    MIDIInsertM(&s.song, tempo);

    MIDIRemove(&s.song, findEvent(s.song, 480, 1, 0x90));
    EXPECT_EQ(MIDIDeleteTrks(&s.song, 2, 1), 0);
    s.ready();

    ReadySong want(smfImage(96, {conductor(true), melody(true)}));
    expectSameEvents(s.song, want.song);
}

// Ticks per beat of the time signature in force at `e`.
int64_t beatTicks(const MIDISong &s, const MIDIEvent *e, int32_t *numerator = nullptr) {
    int32_t num = 0, den = 0;
    MIDIGetTimeSign(&s, e, &num, &den);
    if (numerator) *numerator = num;
    return int64_t{s.division} * 4 / uint32_t(den);
}

// Checks every event of a ready song against the conversions.
void expectConversionsAgree(const MIDISong &s, const std::string &what) {
    SCOPED_TRACE(what);
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        EXPECT_EQ(MIDIbMtoR(&s, e, e->mTime), e->rTime);
        EXPECT_EQ(MIDIbUtoM(&s, e, e->uTime), e->mTime);
        const MIDIEvent *p = MIDIPrevM(&s, e->mTime);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->mTime, e->mTime);
        EXPECT_TRUE(p->next == nullptr || p->next->mTime > e->mTime);
        EXPECT_EQ(MIDIMtoR(&s, e->mTime), p->rTime);
        if (MIDIGetTempo(&s, e) != 0) {
            EXPECT_EQ(MIDIbRtoM(&s, e, e->rTime), e->mTime);
        }
        // A time signature event's own musical time was counted with the
        // signature before it; when its tick part does not fit the new beat,
        // counting on from it carries at once, and only then may they differ.
        if ((e->uTime & 8191) < beatTicks(s, e)) {
            EXPECT_EQ(MIDIbMtoU(&s, e, e->mTime), e->uTime);
        }
        if ((p->uTime & 8191) < beatTicks(s, p)) {
            EXPECT_EQ(MIDIMtoU(&s, e->mTime), p->uTime);
        }

        // Up to the next event the conversion counts on as the pass does,
        // except that the pass rounds each time and the conversion cuts.
        const MIDIEvent *n = e->next;
        if (n == nullptr || n->mTime == e->mTime || n->rTime > 4000000) continue;
        const uint32_t r = MIDIbMtoR(&s, e, n->mTime);
        if (n->mTime - e->mTime <= 429496) {
            EXPECT_LE(r, n->rTime);
            EXPECT_LE(n->rTime - r, 1u);
        }
        int32_t num = 0;
        const int64_t beat = beatTicks(s, e, &num);
        if (num >= 1 && num <= 32 && beat >= 1 && beat <= 8192 && (n->uTime >> 18) < 16000) {
            EXPECT_EQ(MIDIbMtoU(&s, e, n->mTime), n->uTime);
        }
    }
}

// Random songs with tempo and time signature changes in a conductor track.
std::vector<uint8_t> randomSong(std::mt19937 &rng) {
    const uint16_t division = uint16_t(24 + rng() % 960);
    SmfTrack cond;
    uint32_t tick = 0;
    for (int i = 0; i < 8; ++i) {
        cond.push_back(tempoEvent(tick, 200000 + rng() % 1800000));
        cond.push_back(timeSigEvent(tick, uint8_t(1 + rng() % 12), uint8_t(rng() % 5)));
        tick += rng() % (division * 16);
    }
    SmfTrack notes;
    tick = 0;
    for (int i = 0; i < 400; ++i) {
        tick += rng() % 3 == 0 ? 0 : rng() % division;
        notes.push_back({tick, {0x90, uint8_t(rng() % 128), uint8_t(rng() % 128)}});
    }
    return smfImage(division, {cond, notes});
}

TEST(EditRetime, ConversionsAgreeWithTheTimingPass) {
    std::mt19937 rng(1234);
    for (int i = 0; i < 20; ++i) {
        ReadySong s(randomSong(rng));
        expectConversionsAgree(s.song, "random song " + std::to_string(i));
    }
    const std::filesystem::path corpus =
        std::filesystem::path(KW_SOURCE_DIR) / "tests/midilib/corpus";
    if (!std::filesystem::is_directory(corpus)) return;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".mid") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        ReadySong s(bytes);
        // Each check walks back to the tempo in force; keep the large files out.
        if (s.song.division <= 0 || s.song.numEvents > 3000) continue;
        expectConversionsAgree(s.song, entry.path().filename().string());
    }
}

}  // namespace
