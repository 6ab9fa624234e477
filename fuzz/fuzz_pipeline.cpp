// libFuzzer target: whatever bytes come in, the whole life of a song must run
// without a fault, keep the list's invariants, and write an image that reads
// back as the same events per track.  Then the conversions, editing and the
// packed buffer are driven on the song that was read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "kwmidi.h"
#include "literal_model.h"

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_pipeline: %s\n", what);
    std::abort();
}
#define EXPECT(cond)                                                                               \
    do {                                                                                           \
        if (!(cond)) fail("expectation failed: " #cond);                                           \
    } while (0)

// Parameters for the editing steps come from the input, so that the fuzzer
// steers them too.
class Knobs {
public:
    Knobs(const uint8_t *data, size_t size) : d_(data), n_(size) {
        for (size_t i = 0; i < size; ++i) h_ = (h_ ^ data[i]) * 1099511628211ULL;
    }
    uint32_t next() {
        h_ ^= h_ >> 29;
        h_ *= 0xBF58476D1CE4E5B9ULL;
        h_ ^= h_ >> 32;
        return static_cast<uint32_t>(h_);
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
    uint8_t byte() { return n_ ? d_[next() % n_] : static_cast<uint8_t>(next()); }

private:
    const uint8_t *d_;
    size_t n_;
    uint64_t h_ = 1469598103934665603ULL;
};

// Invariants every operation keeps (list shape, count, track range).
void checkList(const MIDISong &s) {
    EXPECT(s.numTracks >= 0);
    EXPECT((s.first == nullptr) == (s.last == nullptr));
    uint32_t n = 0;
    const MIDIEvent *prev = nullptr;
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        EXPECT(e->prev == prev);
        EXPECT(e->track >= 0 && e->track < s.numTracks);
        prev = e;
        ++n;
        EXPECT(n <= s.numEvents);
    }
    EXPECT(prev == s.last);
    EXPECT(n == s.numEvents);
    if (s.numEvents) EXPECT(s.tracks != nullptr);
}

void checkSorted(const MIDISong &s) {
    for (const MIDIEvent *e = s.first; e && e->next; e = e->next) {
        const MIDIEvent *f = e->next;
        EXPECT(e->mTime < f->mTime || (e->mTime == f->mTime && e->track <= f->track));
    }
}

void checkIndex(const MIDISong &s) {
    if (!s.numEvents) return;
    EXPECT(s.index != nullptr);
    uint32_t i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i) {
        EXPECT(s.index[i] == e && e->index == i);
        if (e->partner) EXPECT(e->partner->track == e->track);
    }
}

// The literal forms are quadratic; they check the library on small songs only.
bool smallEnough(const MIDISong &s) { return s.numEvents <= 3000 && uint64_t{s.numEvents} * uint64_t(s.numTracks > 0 ? s.numTracks : 0) <= 4000000; }

void checkedSort(MIDISong &s) {
    const bool literal = smallEnough(s);
    std::vector<MIDIEvent *> expect;
    if (literal) expect = kw::fuzz::literalSortOrder(s);
    MIDISort(&s);
    checkList(s);
    checkSorted(s);
    if (!literal) return;
    size_t i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i) EXPECT(i < expect.size() && expect[i] == e);
}

void checkedTime(MIDISong &s) {
    const bool literal = smallEnough(s);
    kw::fuzz::LiteralTimes expect;
    if (literal) expect = kw::fuzz::literalTime(s);
    const uint32_t flagsBefore = s.flags;
    int32_t r = MIDITime(&s);
    EXPECT(r == 0 || r == 1);
    if (!literal) return;
    EXPECT((r == 0) == expect.computed);
    EXPECT(s.flags == (flagsBefore | expect.flags));
    if (!expect.computed) return;
    size_t i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i) EXPECT(e->rTime == expect.rTime[i] && e->uTime == expect.uTime[i]);
}

void checkedIndex(MIDISong &s) {
    const bool literal = smallEnough(s) && s.numEvents > 0;
    kw::fuzz::LiteralIndex expect;
    if (literal) expect = kw::fuzz::literalIndex(s);
    MIDIIndex(&s);
    checkIndex(s);
    if (!literal) return;
    size_t i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i) {
        int64_t partner = e->partner ? static_cast<int64_t>(e->partner->index) : -1;
        EXPECT(partner == expect.partner[i]);
        EXPECT(e->port == expect.port[i] && e->bank == expect.bank[i] && e->program == expect.program[i]);
    }
    for (size_t t = 0; t < expect.tracks.size(); ++t) {
        const MIDITrack &a = s.tracks[t], &b = expect.tracks[t];
        EXPECT(a.port == b.port && a.bank == b.bank && a.program == b.program && a.mute == b.mute && a.user == b.user);
    }
}

void checkedUnparse(const MIDISong &s) {
    if (!smallEnough(s)) return;
    uint8_t *image = nullptr;
    uint32_t len = MIDIUnparse(&s, &image);
    std::vector<uint8_t> expect = kw::fuzz::literalUnparse(s);
    EXPECT(len == expect.size() && std::memcmp(image, expect.data(), len) == 0);
    std::free(image);
}

struct Key {
    uint32_t mTime;
    uint8_t status, type;
    uint32_t length;
    const uint8_t *data;
};

// Events of each track in list order.
std::vector<std::vector<Key>> perTrack(const MIDISong &s) {
    std::vector<std::vector<Key>> t(static_cast<size_t>(s.numTracks > 0 ? s.numTracks : 0));
    for (const MIDIEvent *e = s.first; e; e = e->next)
        t[static_cast<size_t>(e->track)].push_back({e->mTime, e->status, e->type, e->length, e->data});
    return t;
}

void checkRoundTrip(const MIDISong &a) {
    uint8_t *image = nullptr;
    uint32_t len = MIDIUnparse(&a, &image);
    EXPECT(image != nullptr && len >= 14);
    MIDISong b;
    std::memset(&b, 0, sizeof b);
    MIDIParse(image, len, &b);
    std::free(image);
    checkList(b);
    EXPECT(b.numTracks == a.numTracks);
    auto ta = perTrack(a), tb = perTrack(b);
    for (size_t t = 0; t < ta.size(); ++t) {
        EXPECT(ta[t].size() == tb[t].size());
        for (size_t i = 0; i < ta[t].size(); ++i) {
            const Key &x = ta[t][i], &y = tb[t][i];
            EXPECT(x.mTime == y.mTime && x.status == y.status && x.type == y.type && x.length == y.length);
            EXPECT(x.length == 0 || std::memcmp(x.data, y.data, x.length) == 0);
        }
    }
    MIDIDrop(&b);
}

// An edited song, sorted and timed, has the times of the file it writes once
// that file is read, sorted and timed in turn.
void checkEquivalentFile(const MIDISong &a) {
    if (a.division == 0 || a.numTracks <= 0) return;
    uint8_t *image = nullptr;
    uint32_t len = MIDIUnparse(&a, &image);
    MIDISong c;
    std::memset(&c, 0, sizeof c);
    MIDIParse(image, len, &c);
    std::free(image);
    MIDISort(&c);
    MIDITime(&c);
    EXPECT(c.numEvents == a.numEvents);
    const MIDIEvent *x = a.first, *y = c.first;
    for (; x && y; x = x->next, y = y->next)
        EXPECT(x->mTime == y->mTime && x->track == y->track && x->status == y->status && x->rTime == y->rTime &&
               x->uTime == y->uTime);
    EXPECT(!x && !y);
    MIDIDrop(&c);
}

// With partners from MIDIIndex (always in the event's own track) no event of
// a muted track is ever marked; partners set otherwise are followed as they are.
void rescanAt(MIDISong &s, uint32_t tick, bool partnersFromIndex = true) {
    const bool literal = smallEnough(s);
    kw::fuzz::LiteralRescan expect;
    if (literal) expect = kw::fuzz::literalRescan(s, tick);
    // Bits other than MIDI_EV_PLAY belong to nobody and must stay as they are.
    for (MIDIEvent *e = s.first; e; e = e->next) e->flags = (e->flags & MIDI_EV_PLAY) | ((e->mTime & 1) << 5);
    int32_t r = MIDIRescan(&s, tick);
    EXPECT(r == 0 || r == 1);
    size_t i = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next, ++i) {
        EXPECT((e->flags & ~MIDI_EV_PLAY) == ((e->mTime & 1) << 5));
        if (literal) EXPECT((e->flags & MIDI_EV_PLAY) == expect.marked[i]);
        if (!(e->flags & MIDI_EV_PLAY)) continue;
        if (partnersFromIndex) EXPECT(!s.tracks[e->track].mute);
        if (e->status == 0xFF && partnersFromIndex) EXPECT(e->type == 0x21);
    }
    if (literal) EXPECT(r == expect.result);
}

// The lookups must end and give an event whose key is not above the position.
void driveConversions(const MIDISong &s, Knobs &k) {
    const uint32_t lastM = s.last ? s.last->mTime : 0;
    const uint32_t lastR = s.last ? s.last->rTime : 0;
    for (int i = 0; i < 8; ++i) {
        uint32_t m = i == 0 ? 0 : (i == 1 ? lastM : (i == 2 ? 0xFFFFFFFFu : k.below(lastM + 2)));
        uint32_t r = i == 1 ? lastR : k.below(lastR + 2);
        if (i == 3) r = 0xFFFFFFFFu;
        const MIDIEvent *pm = MIDIPrevM(&s, m);
        if (pm) EXPECT(pm->mTime <= m);
        const MIDIEvent *pr = MIDIPrevR(&s, r);
        if (pr) EXPECT(pr->rTime <= r);
        if (pm) EXPECT(MIDIbMtoR(&s, pm, pm->mTime) == pm->rTime);
        (void)MIDIMtoR(&s, m);
        (void)MIDIbMtoR(&s, pm, m);
        (void)MIDIRtoM(&s, r);
        (void)MIDIbRtoM(&s, pr, r);
        uint32_t u = MIDIMtoU(&s, m);
        (void)MIDIbMtoU(&s, pm, m);
        uint32_t u2 = k.next();
        for (uint32_t uu : {u, u2}) {
            const MIDIEvent *pu = MIDIPrevU(&s, uu);
            if (pu) EXPECT(pu->uTime <= uu);
            (void)MIDIUtoM(&s, uu);
            (void)MIDIbUtoM(&s, pu, uu);
        }
        (void)MIDIUSub(&s, u, u2);
        (void)MIDIUSub(&s, u2, u);
        (void)MIDIUNorm(&s, k.next(), k.next(), k.next());
        (void)MIDIGetTempo(&s, pm);
        int32_t num = -1, den = -1;
        MIDIGetTimeSign(&s, pm, &num, &den);
        EXPECT(num >= 0 && num <= 255);
    }
}

// Every conversion against its literal form: the reference event by the
// documented search, the tempo and time signature in force by walking back.
// Also while the index array may hold an event that was freed (after
// MIDIReplace, or MIDIRemove and MIDIInsert): the lookups must not read it.
// The reference events handed in are NULL, the lookups' own, events anywhere
// in the list (also after the position), and an unlinked event whose `index`
// names a place in the array.
void checkConversions(const MIDISong &s, Knobs &k) {
    using kw::fuzz::LiteralKey;
    if (!smallEnough(s)) return;
    std::vector<const MIDIEvent *> list;
    for (const MIDIEvent *e = s.first; e; e = e->next) list.push_back(e);
    MIDIEvent *loose = MIDINewEvent(k.below(2) ? 3 : 4);
    EXPECT(loose != nullptr);
    loose->status = 0xFF;
    loose->type = loose->length == 3 ? 0x51 : 0x58;
    for (uint32_t i = 0; i < loose->length; ++i) loose->data[i] = k.byte();
    loose->index = k.below(s.numEvents + 1);
    loose->mTime = k.below(1000);
    loose->rTime = k.below(1000);
    loose->uTime = k.next();

    std::vector<const MIDIEvent *> refs = {nullptr, loose};
    if (!list.empty()) {
        refs.push_back(list.front());
        refs.push_back(list.back());
        for (int i = 0; i < 3; ++i) refs.push_back(list[k.below(static_cast<uint32_t>(list.size()))]);
    }
    const uint32_t lastM = s.last ? s.last->mTime : 0, lastR = s.last ? s.last->rTime : 0;
    const uint32_t lastU = s.last ? s.last->uTime : 0;
    for (int i = 0; i < 6; ++i) {
        uint32_t m = i == 0 ? 0 : i == 1 ? lastM : i == 2 ? 0xFFFFFFFFu : k.below(lastM + 2);
        uint32_t r = i == 0 ? 0 : i == 1 ? lastR : i == 2 ? 0xFFFFFFFFu : k.below(lastR + 2);
        uint32_t u = i == 0 ? 0 : i == 1 ? lastU : i == 2 ? k.next() : k.below(lastU + 2);
        if (!list.empty() && i >= 4) {
            // Exactly on the keys of an event.
            const MIDIEvent *e = list[k.below(static_cast<uint32_t>(list.size()))];
            m = e->mTime;
            r = e->rTime;
            u = e->uTime;
        }
        {
            const MIDIEvent *pm = kw::fuzz::literalReference(s, m, LiteralKey::m);
            const MIDIEvent *pr = kw::fuzz::literalReference(s, r, LiteralKey::r);
            const MIDIEvent *pu = kw::fuzz::literalReference(s, u, LiteralKey::u);
            EXPECT(MIDIPrevM(&s, m) == pm);
            EXPECT(MIDIPrevR(&s, r) == pr);
            EXPECT(MIDIPrevU(&s, u) == pu);
            EXPECT(MIDIMtoR(&s, m) == kw::fuzz::literalMtoR(s, pm, m));
            EXPECT(MIDIRtoM(&s, r) == kw::fuzz::literalRtoM(s, pr, r));
            EXPECT(MIDIMtoU(&s, m) == kw::fuzz::literalMtoU(s, pm, m));
            EXPECT(MIDIUtoM(&s, u) == kw::fuzz::literalUtoM(s, pu, u));
            const uint32_t u2 = k.below(2) ? k.next() : k.below(lastU + 2);
            EXPECT(MIDIUSub(&s, u, u2) == kw::fuzz::literalUSub(s, u, u2));
            EXPECT(MIDIUSub(&s, u2, u) == kw::fuzz::literalUSub(s, u2, u));
            refs.push_back(pm);
        }
        for (const MIDIEvent *ref : refs) {
            EXPECT(MIDIbMtoR(&s, ref, m) == kw::fuzz::literalMtoR(s, ref, m));
            EXPECT(MIDIbRtoM(&s, ref, r) == kw::fuzz::literalRtoM(s, ref, r));
            EXPECT(MIDIbMtoU(&s, ref, m) == kw::fuzz::literalMtoU(s, ref, m));
            EXPECT(MIDIbUtoM(&s, ref, u) == kw::fuzz::literalUtoM(s, ref, u));
            EXPECT(MIDIGetTempo(&s, ref) == kw::fuzz::literalGetTempo(s, ref));
            int32_t num = -1, den = -1;
            MIDIGetTimeSign(&s, ref, &num, &den);
            const kw::fuzz::LiteralSignature sig = kw::fuzz::literalSignature(ref);
            EXPECT(static_cast<uint32_t>(num) == sig.numerator && static_cast<uint32_t>(den) == sig.denominator);
        }
    }
    MIDIFreeEvent(loose);
}

// Times that no timing pass gives: keys out of order in every scale, then
// the index built on them (and the lookups asked), then the times restored.
void checkDisorderedKeys(MIDISong &s, Knobs &k) {
    if (!smallEnough(s) || s.numEvents < 2) return;
    for (MIDIEvent *e = s.first; e; e = e->next) {
        if (k.below(3) == 0) e->rTime = k.below(2) ? k.next() : k.below(s.last->rTime + 2);
        if (k.below(3) == 0) e->uTime = k.below(2) ? k.next() : k.below(s.last->uTime + 2);
    }
    MIDIIndex(&s);
    checkConversions(s, k);
    MIDITime(&s);
    checkConversions(s, k);
    MIDIIndex(&s);
}

// The states between edits and the upkeep after them, each asked every
// conversion: a tempo or time signature changed in place and the song re-timed
// but not re-indexed; an event moved in time and the list re-sorted, so the
// array still names every event but in the old order; then re-timed, then
// indexed again.
void checkStaleStates(MIDISong &s, Knobs &k) {
    if (!smallEnough(s) || s.numEvents == 0) return;
    checkConversions(s, k);
    MIDIEvent *e = s.index[k.below(s.numEvents)];
    if (e->length >= 3) {
        e->status = 0xFF;
        e->type = k.below(2) ? 0x51 : 0x58;
        for (uint32_t i = 0; i < e->length; ++i) e->data[i] = k.byte();
    }
    MIDITime(&s);
    checkConversions(s, k);
    MIDIEvent *moved = s.index[k.below(s.numEvents)];
    moved->mTime = k.below((s.last->mTime | 1) * 2);
    MIDISort(&s);
    checkConversions(s, k);
    MIDITime(&s);
    checkConversions(s, k);
    MIDIIndex(&s);
    checkConversions(s, k);
}

MIDIEvent *linkEvent(MIDISong &s, uint32_t mTime, uint8_t status, uint8_t type, std::initializer_list<uint8_t> data) {
    MIDIEvent *e = MIDINewEvent(static_cast<uint32_t>(data.size()));
    EXPECT(e != nullptr);
    e->mTime = mTime;
    e->status = status;
    e->type = type;
    uint32_t i = 0;
    for (uint8_t b : data) e->data[i++] = b;
    MIDIInsert(&s, s.last, e);
    return e;
}

void reindex(MIDISong &s);

// Songs whose keys the timing pass itself puts out of order, checked against
// the literal forms: a time signature of more than 32 beats with a note on
// every beat (the beat field wraps within the measure), and a slow tempo with
// long pauses (real times pass 2^32 ms every thousand events or so).
void checkWrappedKeys(Knobs &k) {
    MIDISong s;
    std::memset(&s, 0, sizeof s);
    MIDIInsertTrks(&s, 0, 1);
    if (k.below(2)) {
        s.division = static_cast<int16_t>(1 + k.below(480));
        const uint8_t numerator = static_cast<uint8_t>(33 + k.below(223));
        uint8_t exponent = static_cast<uint8_t>(k.below(4));
        while (exponent > 0 && (uint32_t(s.division) * 4 >> exponent) == 0) --exponent;
        const uint32_t beat = uint32_t(s.division) * 4 >> exponent;
        linkEvent(s, 0, 0xFF, 0x58, {numerator, exponent, 24, 8});
        const uint32_t beats = std::min<uint32_t>(numerator + 1 + k.below(2u * numerator), 1400);
        for (uint32_t b = 0; b < beats; ++b) {
            linkEvent(s, b * beat, 0x90, 0, {60, 100});
            if (k.below(4) == 0) linkEvent(s, b * beat + k.below(beat), 0x80, 0, {60, 0});
            if (b == beats / 2 && k.below(2))
                linkEvent(s, b * beat, 0xFF, 0x58, {uint8_t(33 + k.below(223)), exponent, 24, 8});
        }
    } else {
        s.division = static_cast<int16_t>(1 + k.below(4));
        const uint32_t tempo = 0xF00000 + k.below(0x100000);
        linkEvent(s, 0, 0xFF, 0x51, {uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)});
        // The longest pause whose microseconds the pass counts in 32 bits.
        const uint32_t gap = 0xFFFFFFFFu / (tempo / uint32_t(s.division));
        const uint32_t events = 2000 + k.below(900);
        for (uint32_t i = 0; i < events; ++i) linkEvent(s, i * gap - (i ? k.below(3) : 0), 0x90, 0, {60, 100});
    }
    reindex(s);
    checkConversions(s, k);
    MIDIDrop(&s);
}

// Every event packed and unpacked comes back with the same fields.
void drivePacked(const MIDISong &s, Knobs &k) {
    MIDIPacked *buf = MIDIPackedNew(k.next(), k.next(), k.next());
    EXPECT(buf != nullptr);
    for (const MIDIEvent *e = s.first; e; e = e->next)
        buf = MIDIPackedAdd(buf, e, e->mTime, static_cast<uint32_t>(e->track));
    if (k.below(2)) buf = MIDIPackedDone(buf);
    for (int pass = 0; pass < 2; ++pass) {
        MIDIPackedStart(buf);
        const MIDIEvent *e = s.first;
        while (MIDIEvent *g = MIDIPackedGet(buf)) {
            EXPECT(e != nullptr);
            EXPECT(g->mTime == e->mTime && g->track == e->track && g->length == e->length &&
                   g->status == e->status && g->type == e->type);
            EXPECT(e->length == 0 || std::memcmp(g->data, e->data, e->length) == 0);
            MIDIFreeEvent(g);
            e = e->next;
        }
        EXPECT(e == nullptr);
    }
    MIDIPackedDrop(buf);
}

MIDIEvent *newEventFrom(const MIDISong &s, Knobs &k, uint32_t mTime) {
    static const uint8_t statuses[] = {0x90, 0x80, 0xB0, 0xC0, 0xE0, 0xF0, 0xFF};
    uint8_t st = statuses[k.below(sizeof statuses)];
    uint32_t len = st == 0xFF || st == 0xF0 ? k.below(6) : ((st & 0xF0) == 0xC0 ? 1 : 2);
    MIDIEvent *e = MIDINewEvent(len);
    EXPECT(e != nullptr && e->length == len);
    e->mTime = mTime;
    e->track = static_cast<int16_t>(k.below(static_cast<uint32_t>(s.numTracks)));
    e->status = st < 0xF0 ? static_cast<uint8_t>(st | k.below(16)) : st;
    e->type = st == 0xFF ? (k.below(2) ? 0x51 : 0x58) : 0;
    for (uint32_t i = 0; i < len; ++i) e->data[i] = k.byte() & 0x7F;
    return e;
}

void reindex(MIDISong &s) {
    checkedSort(s);
    checkedTime(s);
    checkedIndex(s);
}

// Editing: insertions by time, removal, replacement and track operations,
// each followed by the upkeep a host would run.
void driveEditing(MIDISong &s, Knobs &k) {
    if (s.numTracks == 0) MIDIInsertTrks(&s, 0, 1);
    checkList(s);
    reindex(s);
    const uint32_t lastM = s.last ? s.last->mTime : 0;
    for (int i = 0; i < 3; ++i) {
        MIDIEvent *e = newEventFrom(s, k, k.below(lastM + 100));
        MIDIInsertM(&s, e);
        checkList(s);
        EXPECT(!e->next || e->next->mTime > e->mTime);
        // The index is one event short now; a lookup must still end sanely.
        const MIDIEvent *ref = MIDIPrevM(&s, e->mTime);
        EXPECT(ref == nullptr || ref->mTime <= e->mTime);
        (void)MIDIMtoU(&s, e->mTime);
        checkConversions(s, k);
        MIDIIndex(&s);
        checkConversions(s, k);
    }
    {
        // Grown, written, shrunk back (in place), then linked blindly anywhere:
        // the list may leave time order until the next sort.
        MIDIEvent *e = newEventFrom(s, k, k.below(lastM + 100));
        const uint32_t len = e->length;
        const uint32_t grown = len + 1 + k.below(300);
        e = MIDIResizeEvent(e, grown);
        EXPECT(e != nullptr && e->length == grown);
        std::memset(e->data + len, 0x55, grown - len);
        MIDIEvent *same = MIDIResizeEvent(e, len);
        EXPECT(same == e && e->length == len);
        MIDIInsert(&s, s.numEvents && k.below(4) ? s.index[k.below(s.numEvents)] : nullptr, e);
        checkList(s);
        checkedSort(s);
        MIDIIndex(&s);
    }
    if (s.numEvents) {
        // The last event now and then, which leaves the array matching the
        // shorter list at its ends.
        MIDIRemove(&s, k.below(3) == 0 ? s.last : s.index[k.below(s.numEvents)]);
        checkList(s);
        checkConversions(s, k);
        MIDIIndex(&s);
    }
    if (s.numEvents) {
        MIDIEvent *old = s.index[k.below(s.numEvents)];
        MIDIEvent *rep = newEventFrom(s, k, old->mTime);
        uint32_t idx = old->index;
        MIDIReplace(&s, old, rep);
        EXPECT(rep->index == idx);
        checkList(s);
        checkConversions(s, k);
    }
    if (s.numTracks < 32000) {
        int32_t pos = static_cast<int32_t>(k.below(static_cast<uint32_t>(s.numTracks) + 1));
        MIDIInsertTrks(&s, pos, static_cast<int32_t>(1 + k.below(3)));
        checkList(s);
    }
    MIDIDeleteTrks(&s, static_cast<int32_t>(k.below(static_cast<uint32_t>(s.numTracks) + 1)),
                   static_cast<int32_t>(k.below(3)));
    checkList(s);
    if (s.numTracks == 0) EXPECT(s.tracks == nullptr && s.numEvents == 0);
    if (s.numTracks > 0) {
        reindex(s);
        checkEquivalentFile(s);
        rescanAt(s, k.below(lastM + 2));
        driveConversions(s, k);
        checkRoundTrip(s);
        checkedUnparse(s);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The costs are linear in the input; past a few MB a run only measures the allocator.
    if (size > (4u << 20)) return 0;
    Knobs knobs(data, size);
    MIDISong song;
    std::memset(&song, 0xA5, sizeof song); // the reader must overwrite every field
    int32_t r = MIDIParse(data, static_cast<uint32_t>(size), &song);
    EXPECT(r == 0 || r == 1);
    EXPECT(r == 1 ? song.numEvents == 0 : song.numEvents > 0);
    EXPECT(song.index == nullptr && song.user == 0);
    checkList(song);
    checkRoundTrip(song); // file order: each track's events in their own order
    checkedUnparse(song);

    reindex(song);
    if (song.numEvents) {
        const uint32_t lastM = song.last->mTime;
        for (uint32_t tick : {0u, lastM / 2, lastM, lastM + 1, knobs.next()}) rescanAt(song, tick);
        if (song.numTracks > 0) {
            song.tracks[knobs.below(static_cast<uint32_t>(song.numTracks))].mute = 1;
            rescanAt(song, lastM / 3);
        }
        driveConversions(song, knobs);
        checkConversions(song, knobs);
        // At an event's own tick the conversion gives the time the pass gave it.
        if (song.division != 0 && smallEnough(song))
            for (const MIDIEvent *e = song.first; e; e = e->next) {
                const MIDIEvent *ref = MIDIPrevM(&song, e->mTime);
                EXPECT(ref && ref->mTime == e->mTime);
                EXPECT(MIDIMtoR(&song, e->mTime) == e->rTime);
            }
        // An application may have changed partner and port since the index
        // was built; the marking rules still hold for whatever they say.
        if (smallEnough(song)) {
            for (MIDIEvent *e = song.first; e; e = e->next) {
                if (knobs.below(4) == 0) e->partner = song.index[knobs.below(song.numEvents)];
                if (knobs.below(8) == 0) e->port = static_cast<int32_t>(knobs.next() % 600) - 300;
            }
            rescanAt(song, knobs.below(lastM + 2), false);
            MIDIIndex(&song);
        }
        drivePacked(song, knobs);
        checkStaleStates(song, knobs);
    }
    checkRoundTrip(song); // sorted order
    checkedUnparse(song);
    if (song.numEvents) driveEditing(song, knobs);
    checkDisorderedKeys(song, knobs);
    if (knobs.below(4) == 0) checkWrappedKeys(knobs);

    MIDIDrop(&song);
    EXPECT(song.first == nullptr && song.numEvents == 0 && song.numTracks == 0 && song.division == 96);
    MIDIDrop(&song);
    return 0;
}
