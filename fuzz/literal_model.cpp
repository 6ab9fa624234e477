/*
 * Recomputes a song's order, times, pairings, marks, file image and time conversions by direct
 * walks that leave the song itself unchanged. Passes that need positions copy the linked list into
 * a vector first, and their result vectors run parallel to it, so index i is the i-th event in
 * list order. literalTime builds its times from the division alone, while the conversions read the
 * times stored in a reference event and walk back along prev for the tempo or signature in force
 * there. A uTime packs the measure from bit 18 up, the beat in bits 13 to 17 and the tick in bits
 * 0 to 12.
 */
#include "literal_model.h"

#include <algorithm>
#include <unordered_map>

namespace kw::fuzz {
namespace {

std::vector<MIDIEvent *> listOf(const MIDISong &s) {
    std::vector<MIDIEvent *> v;
    for (MIDIEvent *e = s.first; e; e = e->next) v.push_back(e);
    return v;
}

// Controllers for which literalRescan keeps just the last value before the start; earlier values
// of any other controller keep their marks.
bool isChased(uint8_t controller) {
    static const uint8_t table[] = {1, 5, 7, 10, 11, 64, 65, 66, 67, 84, 91, 92, 93, 94};
    return std::find(std::begin(table), std::end(table), controller) != std::end(table);
}

// Collects 7-bit groups lowest first, then emits them reversed; the final byte alone has its top
// bit clear. 300 becomes 0x82 0x2C. Five bytes are enough for 32 bits.
void putVlq(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t tmp[5];
    int n = 0;
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    while (v >>= 7) tmp[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
    while (n) out.push_back(tmp[--n]);
}

void put16(std::vector<uint8_t> &out, int16_t v) {
    out.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(std::vector<uint8_t> &out, uint32_t v) {
    for (int sh = 24; sh >= 0; sh -= 8) out.push_back(static_cast<uint8_t>(v >> sh));
}

} // namespace

std::vector<MIDIEvent *> literalSortOrder(const MIDISong &s) {
    std::vector<MIDIEvent *> v = listOf(s);
    // Stability matters: a bank select and a program change at the same time on one track must not
    // swap.
    std::stable_sort(v.begin(), v.end(), [](const MIDIEvent *a, const MIDIEvent *b) {
        return a->mTime != b->mTime ? a->mTime < b->mTime : a->track < b->track;
    });
    return v;
}

LiteralTimes literalTime(const MIDISong &s) {
    LiteralTimes out;
    if (s.numEvents == 0 || s.division == 0) return out;
    out.computed = true;
    const int32_t division = s.division;
    uint32_t prev = 0, acc = 0, wraps = 0, wrapMs = 0;
    uint32_t perTick = static_cast<uint32_t>(500000 / division);
    uint32_t beatTicks = static_cast<uint32_t>(division), beats = 4;
    uint32_t measure = 0, beat = 0, tick = 0;
    for (const MIDIEvent *e = s.first; e; e = e->next) {
        uint32_t d = e->mTime - prev;
        uint32_t before = acc;
        acc += d * perTick;
        // acc counts microseconds modulo 2^32, so a sum smaller than before means it wrapped; at
        // most one wrap is counted per event.
        if (acc < before) {
            ++wraps;
            wrapMs += 4294967;
        }
        uint32_t r = acc / 1000 + (acc % 1000 >= 500 ? 1 : 0);
        // A wrap is worth 4294967.296 ms. wrapMs carries the whole part, and the shares 1/4 + 1/32
        // + 1/128 + 1/256 + 1/512 = 0.2949 stand in for the fraction, each cut on its own: 4 wraps
        // add 1 ms.
        if (wraps) r += wrapMs + wraps / 4 + wraps / 32 + wraps / 128 + wraps / 256 + wraps / 512;
        out.rTime.push_back(r);
        tick += d;
        // Carries ticks into beats and beats into measures. With 480 ticks per beat and 4 beats, a
        // tick of 2000 gives 4 beats and 80 ticks, then measure 1, beat 0, tick 80.
        if (tick >= beatTicks) {
            beat += tick / beatTicks;
            tick %= beatTicks;
            if (beat >= beats) {
                measure += beat / beats;
                beat %= beats;
            }
        }
        out.uTime.push_back(measure << 18 | (beat & 31) << 13 | (tick & 8191));
        prev = e->mTime;
        // Tempo and signature change after the event's own times are stored, so they govern only
        // the ticks that follow it.
        if (e->status == 0xFF && e->type == 0x51) {
            if (e->length == 3)
                perTick = static_cast<uint32_t>(((e->data[0] << 16) | (e->data[1] << 8) | e->data[2]) / division);
            else
                out.flags |= MIDI_WARN_TEMPO;
        } else if (e->status == 0xFF && e->type == 0x58) {
            if (e->length == 4) {
                // The remainder keeps the shift below 32. Division 480 with exponent 3 gives 1920
                // / 8 = 240 ticks; exponent 12 gives 0 and leaves the old signature in force.
                int64_t ticks = int64_t{division} * 4 / (int64_t{1} << (e->data[1] % 32));
                // A zero numerator or a zero-tick beat would divide by zero: kept as it was.
                if (e->data[0] != 0 && ticks != 0) {
                    beats = e->data[0];
                    beatTicks = static_cast<uint32_t>(ticks);
                }
            } else {
                out.flags |= MIDI_WARN_TIMESIG;
            }
        }
    }
    return out;
}

LiteralIndex literalIndex(const MIDISong &s) {
    std::vector<MIDIEvent *> v = listOf(s);
    LiteralIndex out;
    const size_t n = v.size();
    out.partner.assign(n, -1);
    out.port.assign(n, -1);
    out.bank.assign(n, -1);
    out.program.assign(n, -1);
    out.tracks.assign(s.tracks ? s.tracks : nullptr, s.tracks ? s.tracks + s.numTracks : nullptr);
    if (n == 0) return out;
    // These resets work on the copied table. An empty list has returned above, with the track
    // values as the song holds them.
    for (MIDITrack &t : out.tracks) t.port = t.bank = t.program = -1;
    for (size_t j = 0; j < n; ++j) {
        const MIDIEvent *e = v[j];
        MIDITrack &T = out.tracks[static_cast<size_t>(e->track)];
        const uint8_t st = e->status, ch = st & 0x0F;
        if (st >= 0xC0 && st <= 0xCF) {
            // Finds the nearest earlier bank select on the same channel and track. The bank select
            // keeps its first program change as partner, while later ones still point back to it:
            // a bank at 0 with programs at 1 and 2 gives partners 1, 0, 0.
            for (size_t k = j; k-- > 0;) {
                const MIDIEvent *b = v[k];
                if (b->status == (0xB0 | ch) && b->track == e->track && b->length >= 1 && b->data[0] == 0) {
                    out.partner[j] = static_cast<int64_t>(k);
                    if (out.partner[k] < 0) out.partner[k] = static_cast<int64_t>(j);
                    break;
                }
            }
            if (e->length >= 1) T.program = e->data[0];
        } else if ((st >= 0x80 && st <= 0x8F) || (st >= 0x90 && st <= 0x9F && e->length >= 2 && e->data[1] == 0)) {
            for (size_t k = j; e->length >= 1 && k-- > 0;) {
                const MIDIEvent *b = v[k];
                if (b->status == (0x90 | ch) && b->track == e->track && b->length >= 2 && b->data[1] != 0 &&
                    b->data[0] == e->data[0]) {
                    // Only the nearest matching note-on counts. If it is already taken the search
                    // ends: with note-ons at 0 and 1 and note-offs at 2 and 3, 2 pairs with 1, and
                    // both 0 and 3 stay at -1.
                    if (out.partner[k] < 0) {
                        out.partner[k] = static_cast<int64_t>(j);
                        out.partner[j] = static_cast<int64_t>(k);
                    }
                    break;
                }
            }
        } else if (st >= 0xB0 && st <= 0xBF && e->length >= 2 && e->data[0] == 0) {
            T.bank = e->data[1];
        } else if (st == 0xFF && e->type == 0x21 && e->length != 0) {
            T.port = e->data[0];
        }
        // Stored after the event has been applied, so a program change carries its own program.
        out.port[j] = T.port;
        out.bank[j] = T.bank;
        out.program[j] = T.program;
    }
    return out;
}

LiteralRescan literalRescan(const MIDISong &s, uint32_t start) {
    std::vector<MIDIEvent *> v = listOf(s);
    std::unordered_map<const MIDIEvent *, size_t> pos;
    for (size_t i = 0; i < v.size(); ++i) pos[v[i]] = i;
    LiteralRescan out;
    out.marked.assign(v.size(), 0);
    for (size_t j = 0; j < v.size(); ++j) {
        const MIDIEvent *e = v[j];
        // Clears a mark that a partner of equal time may have set ahead of the walk; the event is
        // then judged on its own.
        out.marked[j] = 0;
        if (s.tracks[e->track].mute) continue;
        const uint8_t st = e->status;
        if (st == 0xFF) {
            if (e->type == 0x21) {
                out.marked[j] = 1;
                out.result = 1;
            }
            continue;
        }
        if (e->mTime >= start) {
            out.marked[j] = 1;
            out.result = 1;
            // A note that ends exactly at the start does not sound there.
            const MIDIEvent *p = e->partner;
            const bool noteStart = p && (p->status & 0xF0) == 0x90 && p->length >= 2 && p->data[1] != 0;
            // Marks the earlier half of a pair too, so a note held across the start keeps its
            // note-on. With start 100, a note from 50 to 150 is marked at both ends; one ending at
            // 100 is marked only at its note-off.
            if (p && p->mTime <= e->mTime && (e->mTime > start || !noteStart)) {
                auto it = pos.find(e->partner);
                if (it != pos.end()) out.marked[it->second] = 1;
            }
            continue;
        }
        // Unmarks the older values that event j replaces. It stops at the first match without a
        // mark, since that match's own successor already cleared what lay before it; a match left
        // unmarked because its track is muted ends the walk as well.
        auto walkBack = [&](bool sameController) {
            for (size_t k = j; k-- > 0;) {
                const MIDIEvent *b = v[k];
                if (b->status != st || b->port != e->port) continue;
                if (sameController && (b->length < 1 || e->length < 1 || b->data[0] != e->data[0])) continue;
                if (!out.marked[k]) break;
                out.marked[k] = 0;
            }
        };
        if ((st >= 0xE0 && st <= 0xEF) || (st >= 0xD0 && st <= 0xDF)) {
            // Pitch bend and channel pressure: the last value per status and port.
            out.marked[j] = 1;
            walkBack(false);
        } else if (st >= 0xC0) {
            // Program changes and system exclusive events before the start are all kept, with no
            // older one unmarked. Events below 0xB0, notes among them, get no mark here.
            out.marked[j] = 1;
        } else if (st >= 0xB0) {
            out.marked[j] = 1;
            if (e->length >= 1 && isChased(e->data[0])) walkBack(true);
        }
    }
    return out;
}

std::vector<uint8_t> literalUnparse(const MIDISong &s) {
    std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    put16(out, s.format);
    put16(out, s.numTracks);
    put16(out, s.division);
    for (const MIDIChunk *c = s.firstChunk; c; c = c->next) out.insert(out.end(), c->bytes, c->bytes + c->size);
    for (int i = 0; i < s.numTracks; ++i) {
        std::vector<uint8_t> t;
        uint32_t prev = 0;
        // A value of 0xF0 or more rules out running status, so a track's first event, and one
        // after a meta or system exclusive event, writes its status byte.
        uint8_t last = 0xFF;
        for (const MIDIEvent *e = s.first; e; e = e->next) {
            if (e->track != i) continue;
            putVlq(t, e->mTime - prev);
            // A first data byte with its top bit set keeps its status byte: under
            // running status it would read back as a status.
            const bool topBit = e->length != 0 && (e->data[0] & 0x80) != 0;
            if (!(last < 0xF0 && last == e->status && !topBit)) t.push_back(e->status);
            if (e->status == 0xFF) {
                t.push_back(e->type);
                putVlq(t, e->length);
            } else if (e->status == 0xF0 || e->status == 0xF7) {
                putVlq(t, e->length);
            }
            t.insert(t.end(), e->data, e->data + e->length);
            last = e->status;
            prev = e->mTime;
        }
        // Every track gets its end-of-track event here; a track without events consists of these
        // four bytes alone.
        t.insert(t.end(), {0x00, 0xFF, 0x2F, 0x00});
        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        put32(out, static_cast<uint32_t>(t.size()));
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

namespace {

uint32_t keyOf(const MIDIEvent *e, LiteralKey key) {
    return key == LiteralKey::m ? e->mTime : key == LiteralKey::r ? e->rTime : e->uTime;
}

// Beat length in ticks: division * 4 / 2^exponent, cut toward zero.
uint32_t beatTicks(const MIDISong &s, const LiteralSignature &sig) {
    return static_cast<uint32_t>(static_cast<int32_t>(int64_t{s.division} * 4 / int64_t{sig.denominator}));
}

// Cut to whole microseconds as in literalTime: 500000 / 480 gives 1041. A division of 0 yields 0,
// which literalRtoM must test before dividing.
uint32_t perTick(const MIDISong &s, const MIDIEvent *ref) {
    return s.division == 0 ? 0u : static_cast<uint32_t>(static_cast<int32_t>(literalTempo(ref)) / s.division);
}

} // namespace

const MIDIEvent *literalReference(const MIDISong &s, uint32_t x, LiteralKey key) {
    const std::vector<MIDIEvent *> v = listOf(s);
    if (v.empty() || x < keyOf(v.front(), key)) return nullptr;
    if (x >= keyOf(v.back(), key)) return v.back();
    // Positions in the list; the keys need not be in order.
    size_t low = 0, high = v.size();
    for (;;) {
        // The key at low is at most x, and x is below the key at high or high is the list's end.
        // The last event was ruled out above, so middle + 1 stays in range. For sorted keys 0, 10,
        // 10, 20 and x = 10 the later of the two equal events is returned.
        const size_t middle = (low + high) / 2;
        if (x < keyOf(v[middle], key))
            high = middle;
        else if (x < keyOf(v[middle + 1], key))
            return v[middle];
        else
            low = middle;
    }
}

uint32_t literalTempo(const MIDIEvent *e) {
    for (; e; e = e->prev)
        if (e->status == 0xFF && e->type == 0x51 && e->length == 3)
            return uint32_t{e->data[0]} * 65536 + uint32_t{e->data[1]} * 256 + e->data[2];
    return 500000;
}

// Unlike literalTime, this hands on a numerator of 0, so callers must guard their divisions by it.
LiteralSignature literalSignature(const MIDIEvent *e) {
    for (; e; e = e->prev)
        if (e->status == 0xFF && e->type == 0x58 && e->length == 4)
            return {e->data[0], uint32_t{1} << (e->data[1] % 32)};
    return {4, 4};
}

int32_t literalGetTempo(const MIDISong &s, const MIDIEvent *e) {
    return s.division == 0 ? 0 : static_cast<int32_t>(literalTempo(e)) / s.division;
}

uint32_t literalMtoR(const MIDISong &s, const MIDIEvent *ref, uint32_t mTime) {
    const uint32_t b = ref ? ref->mTime : 0, t = ref ? ref->rTime : 0, u = perTick(s, ref);
    const uint32_t d = mTime - b;
    // Multiplying first keeps the precision, and the product fits 32 bits for u up to 10000.
    // Longer spans divide first and drop the ticks beyond the last full thousand: 500500 ticks at
    // 1041 give 520500 ms.
    return d <= 429496 ? t + d * u / 1000 : t + d / 1000 * u;
}

uint32_t literalRtoM(const MIDISong &s, const MIDIEvent *ref, uint32_t rTime) {
    const uint32_t b = ref ? ref->mTime : 0, t = ref ? ref->rTime : 0, u = perTick(s, ref);
    if (u == 0) return b;
    const uint32_t d = rTime - t;
    // 4294967 is the largest d whose product with 1000 fits 32 bits. The cut can lose a tick on a
    // round trip: at u = 1041, 1500 ticks are 1561 ms, which come back as 1499.
    return d <= 4294967 ? b + d * 1000 / u : b + d / u * 1000;
}

uint32_t literalMtoU(const MIDISong &s, const MIDIEvent *ref, uint32_t mTime) {
    const uint32_t b = ref ? ref->mTime : 0, p = ref ? ref->uTime : 0;
    const LiteralSignature sig = literalSignature(ref);
    const uint32_t l = beatTicks(s, sig), n = sig.numerator;
    if (l == 0) return 0;
    // Continues from the reference's own position: 100 ticks after measure 1, beat 3, tick 400, in
    // 4/4 with 480 ticks per beat, is measure 2, beat 0, tick 20.
    uint32_t m = p >> 18, bt = (p >> 13) & 31, t = (p & 8191) + (mTime - b);
    if (t >= l) {
        bt += t / l;
        t %= l;
        // A numerator of 0 carries nothing into the measure.
        if (n != 0 && bt >= n) {
            m += bt / n;
            bt %= n;
        }
    }
    return m << 18 | (bt & 31) << 13 | (t & 8191);
}

uint32_t literalUtoM(const MIDISong &s, const MIDIEvent *ref, uint32_t uTime) {
    const uint32_t b = ref ? ref->mTime : 0, p = ref ? ref->uTime : 0;
    const LiteralSignature sig = literalSignature(ref);
    const uint32_t l = beatTicks(s, sig), n = sig.numerator;
    // Single differences may wrap below zero, but the unsigned sum comes out right: from 1/3/400
    // to 2/0/20 it is -380 + 480 * (-3 + 4) = 100 ticks.
    return b + ((uTime & 8191) - (p & 8191)) +
           l * ((((uTime >> 13) & 31) - ((p >> 13) & 31)) + n * ((uTime >> 18) - (p >> 18)));
}

uint32_t literalUSub(const MIDISong &s, uint32_t a, uint32_t b) {
    const LiteralSignature sig = literalSignature(literalReference(s, a, LiteralKey::u));
    const int32_t l = static_cast<int32_t>(beatTicks(s, sig)), n = static_cast<int32_t>(sig.numerator);
    // Signed, so that a field needing a borrow shows as negative. 2/0/20 minus 1/3/400 starts as
    // 1, -3, -380; a beat borrow gives -4 and 100, a measure borrow 0 and 0, leaving 0/0/100.
    int32_t dm = int32_t(a >> 18) - int32_t(b >> 18);
    int32_t db = int32_t((a >> 13) & 31) - int32_t((b >> 13) & 31);
    int32_t dt = int32_t(a & 8191) - int32_t(b & 8191);
    // One borrow at a time; with nothing to borrow (a beat of 0 ticks, a
    // numerator of 0) the difference stays negative.
    while (l > 0 && dt < 0) {
        --db;
        dt += l;
    }
    while (n > 0 && db < 0) {
        --dm;
        db += n;
    }
    return uint32_t(dm) << 18 | (uint32_t(db) & 31) << 13 | (uint32_t(dt) & 8191);
}

} // namespace kw::fuzz
