// MIDIIndex: index array, note and bank-select pairing, and the port, bank and
// program in force in each event's track.
//
// Each pairing looks back for the nearest earlier event of one kind and key:
// the last bank select of a (track, channel) for a program change, the last
// note start of a (track, channel, key) for a note end.  A table of the last
// such event per key, filled as the list is walked, gives the same event as
// walking back would, in one pass whatever the list holds.
//
// A test on a data byte the event does not have is false, and a value that
// would come from a missing byte is not taken: no event is read past its
// `length` bytes.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "flat_map.h"
#include "index_tail.h"
#include "kwmidi.h"

namespace kw::midi {
namespace {

// Per track and channel: one slot per key byte and one for the bank select.
constexpr uint64_t kBankSlot = 256;

uint64_t pairKey(int16_t track, uint8_t status, uint64_t slot) {
    return (static_cast<uint64_t>(static_cast<uint16_t>(track)) << 13) |
           (uint64_t{status & 0x0Fu} << 9) | slot;
}

bool isBankSelect(const MIDIEvent *e) {
    return (e->status & 0xF0) == 0xB0 && e->length >= 1 && e->data[0] == 0;
}

bool isNoteStart(const MIDIEvent *e) {
    return (e->status & 0xF0) == 0x90 && e->length >= 2 && e->data[1] != 0;
}

// An event's mTime, rTime and uTime, and a zero: one 16-byte load of the
// three times and the word behind them (the track and padding), which the
// mask clears.
typedef uint32_t Times __attribute__((vector_size(16)));
static_assert(offsetof(MIDIEvent, rTime) == offsetof(MIDIEvent, mTime) + 4 &&
              offsetof(MIDIEvent, uTime) == offsetof(MIDIEvent, mTime) + 8 &&
              offsetof(MIDIEvent, mTime) + 16 <= offsetof(MIDIEvent, data));
inline Times timesOf(const MIDIEvent *e) {
    Times t;
    std::memcpy(&t, &e->mTime, sizeof t);
    return t & Times{~0u, ~0u, ~0u, 0u};
}

// Entries the walk writes before the tail is gathered from them.  kwbench,
// median of 11 runs on a loaded machine: MIDIIndex on song-1M 63.6 ms this
// way, 70.7 gathering all at the end (tracks-2000: 205 and 200, within noise).
constexpr uint32_t kTailStretch = 64;

// What the index tail holds beside the array, gathered from the entries the
// walk has written, a stretch at a time while their events are still in the
// cache: the sampled times, each time's order, the block map and the tempo
// and time signature values.  Kept out of the walk's own loop, whose
// registers go to the pairing.
struct TailTables {
    uint32_t *samples = nullptr;  // three arrays of sampleCount, inside the block
    uint32_t *blocks = nullptr;   // the block map, behind them
    uint32_t sampleCount = 0;
    Times last{};                    // the times of the entry before the next stretch
    Times fell{};                    // a lane set wherever that time fell below its predecessor's
    uint32_t tempo = kDefaultTempo;  // in force after the entries scanned
    uint32_t signature = kDefaultSignature;
    std::vector<uint32_t> tempos;      // values, in list order
    std::vector<uint32_t> signatures;  // numerator | exponent << 8, in list order

    // Entries [from, to) of the array.  May throw std::bad_alloc.
    void scan(MIDIEvent *const *index, uint32_t from, uint32_t to) {
        Times before = last, down = fell;
        for (uint32_t j = from; j < to; ++j) {
            const MIDIEvent *e = index[j];
            const Times now = timesOf(e);
            down |= now < before;
            before = now;
            if (j % kSampleStep == 0) {
                uint32_t *const at = samples + j / kSampleStep;
                at[0] = now[0];
                at[sampleCount] = now[1];
                at[2 * size_t{sampleCount}] = now[2];
                uint32_t *const entry = blocks + size_t{j / kSampleStep} * kBlockWords;
                entry[kTemposBefore] = numTempos();
                entry[kTempoWord] = tempo;
                entry[kSignaturesBefore] = numSignatures();
                entry[kSignatureWord] = signature;
            }
            if (e->status == 0xFF) meta(e, j);
        }
        last = before;
        fell = down;
    }

    void meta(const MIDIEvent *e, uint32_t j) {
        uint32_t *const entry = blocks + size_t{j / kSampleStep} * kBlockWords;
        const uint32_t bit = 1u << (j % kSampleStep);
        if (e->type == 0x51 && e->length == 3) {
            tempo = (uint32_t{e->data[0]} << 16) | (uint32_t{e->data[1]} << 8) | e->data[2];
            tempos.push_back(tempo);
            entry[kTempoWord] |= bit << kTempoMaskShift;
        } else if (e->type == 0x58 && e->length == 4) {
            signature = e->data[0] | (e->data[1] % 32u) << 8;
            signatures.push_back(signature);
            entry[kSignatureWord] |= bit << kSignatureMaskShift;
        }
    }
    uint32_t numTempos() const { return static_cast<uint32_t>(tempos.size()); }
    uint32_t numSignatures() const { return static_cast<uint32_t>(signatures.size()); }

    // Writes the tempo and signature values and the tail into the block of
    // `allocated` bytes, then fits the block to what it holds: a block made
    // with room enough only shrinks, which moves nothing.
    // Returns the block, moved or not; without memory it stays without a tail.
    MIDIEvent **finish(MIDIEvent **index, uint32_t count, size_t allocated) {
        const uint32_t numTempos = this->numTempos();
        const uint32_t numSignatures = this->numSignatures();
        const size_t offset = tailOffset(count);
        const size_t needed = offset + tailBytes(sampleCount, numTempos, numSignatures);
        MIDIEvent **grown = index;
        if (needed != allocated) {
            grown = static_cast<MIDIEvent **>(std::realloc(index, needed));
            if (grown == nullptr) {
                if (needed > allocated) return index;
                grown = index;  // too large by the room left over: still usable
            }
        }
        auto *tail = reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(grown) + offset);
        writeFooter(grown, offset);
        uint32_t *table = blockMap(tail) + size_t{sampleCount} * kBlockWords;
        table = std::copy(tempos.begin(), tempos.end(), table);
        std::copy(signatures.begin(), signatures.end(), table);
        tail->block = grown;
        tail->end = needed;
        tail->count = count;
        tail->flags = (fell[0] ? 0 : kTailOrderedM) | (fell[1] ? 0 : kTailOrderedR) |
                      (fell[2] ? 0 : kTailOrderedU);
        tail->tempos = numTempos;
        tail->signatures = numSignatures;
        tail->magic = kTailMagic;
        return grown;
    }
};

}  // namespace
}  // namespace kw::midi

using namespace kw::midi;

extern "C" void MIDIIndex(MIDISong *song) noexcept {
    if (!song) return;
    std::free(song->index);
    song->index = nullptr;
    if (song->numEvents == 0) return;

    // Events whose track has no table entry are indexed but take part in
    // nothing: no pairing, and port, bank and program -1.
    const int32_t numTracks = song->tracks && song->numTracks > 0 ? song->numTracks : 0;
    for (int32_t t = 0; t < numTracks; ++t) {
        song->tracks[t].port = -1;
        song->tracks[t].bank = -1;
        song->tracks[t].program = -1;
    }

    // One entry more than numEvents: a NULL behind the last entry ends the
    // array for the walks that read ahead in it.  The index tail follows it,
    // with room for the tempo and time signature tables of an ordinary song
    // (counted only by the walk), so that filling them in at the end does not
    // copy the block; its header reads as a stale tail until it is complete,
    // so that an edit after an index left unfinished is still noticed.  Every
    // other byte is written by the walk: nothing is cleared in advance.
    const uint32_t count = song->numEvents;
    TailTables tables;
    const uint32_t sampleCount = (count - 1) / kSampleStep + 1;
    tables.sampleCount = sampleCount;
    const uint32_t room = sampleCount / 2 + 16;  // tempo and signature events
    const size_t allocated = tailOffset(count) + tailBytes(sampleCount, room, 0);
    auto **index = static_cast<MIDIEvent **>(std::malloc(allocated));
    if (!index) return;
    song->index = index;
    index[count] = nullptr;
    auto *header =
        reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(index) + tailOffset(count));
    *header = IndexTail{};
    header->samples = sampleCount;  // lays out the arrays
    header->block = index;
    header->end = allocated;
    header->count = count;
    header->flags = kTailStale;
    header->magic = kTailMagic;
    writeFooter(index, tailOffset(count));
    tables.samples = tailArrays(header);
    tables.blocks = blockMap(header);

    MIDITrack *const tracks = song->tracks;
    uint32_t j = 0;
    uint32_t filled = 0;  // entries written
    try {
        FlatMap<MIDIEvent *> last;
        for (MIDIEvent *e = song->first; e && j < count; e = e->next, ++j) {
            index[j] = e;
            e->index = j;
            e->partner = nullptr;
            if (j % kTailStretch == kTailStretch - 1)
                tables.scan(index, j + 1 - kTailStretch, j + 1);
            if (e->track < 0 || e->track >= numTracks) {
                e->port = e->bank = e->program = -1;
                continue;
            }
            MIDITrack &t = tracks[e->track];
            const uint8_t kind = e->status & 0xF0;
            if (kind == 0xC0) {
                if (MIDIEvent **b = last.find(pairKey(e->track, e->status, kBankSlot))) {
                    e->partner = *b;
                    // A bank select pairs with the first program change after it.
                    if (!(*b)->partner) (*b)->partner = e;
                }
                if (e->length >= 1) t.program = e->data[0];
            } else if (kind == 0x80 || (kind == 0x90 && e->length >= 2 && e->data[1] == 0)) {
                if (e->length >= 1) {
                    // Only the nearest start counts, and only while it has no
                    // end: a paired start leaves the table, so a later end of
                    // the key finds nothing and stays alone, as it would on
                    // meeting the paired start.
                    MIDIEvent *start;
                    if (last.take(pairKey(e->track, e->status, e->data[0]), start)) {
                        start->partner = e;
                        e->partner = start;
                    }
                }
            } else if (isNoteStart(e)) {
                last[pairKey(e->track, e->status, e->data[0])] = e;
            } else if (kind == 0xB0 && e->length >= 1 && e->data[0] == 0) {
                if (e->length >= 2) t.bank = e->data[1];
            } else if (e->status == 0xFF && e->type == 0x21 && e->length != 0) {
                t.port = e->data[0];
            }
            if (isBankSelect(e)) last[pairKey(e->track, e->status, kBankSlot)] = e;
            e->port = t.port;
            e->bank = t.bank;
            e->program = t.program;
        }
        filled = j;
        // A list shorter than numEvents leaves entries unset: no tail for it.
        if (j == count) {
            tables.scan(index, j - j % kTailStretch, j);
            song->index = tables.finish(index, count, allocated);
        }
    } catch (...) {
        // No memory for the key table: the pairing stays incomplete.  The
        // entry of the event at hand was written.
        filled = j + 1;
    }
    // Entries the walk did not reach read as the end of the array.
    if (filled < count)
        std::memset(index + filled, 0, size_t{count - filled} * sizeof(MIDIEvent *));
}
