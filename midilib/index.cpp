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
#include <cstdlib>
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

// What the walk gathers for the index tail: the tempo and time signature
// events by position, and whether each time is in order.
struct TailBuilder {
    uint32_t *samples = nullptr;  // five arrays of `sampleCount`, inside the block
    uint32_t sampleCount = 0;
    uint32_t flags = kTailOrderedM | kTailOrderedR | kTailOrderedU;
    uint32_t lastM = 0, lastR = 0, lastU = 0;
    std::vector<uint32_t> tempos;      // position, value pairs
    std::vector<uint32_t> signatures;  // position, numerator | exponent << 8 pairs

    void add(const MIDIEvent *e, uint32_t j) {
        if (j % kSampleStep == 0) {
            const uint32_t b = j / kSampleStep;
            samples[b] = e->mTime;
            samples[sampleCount + b] = e->rTime;
            samples[2 * sampleCount + b] = e->uTime;
            samples[3 * sampleCount + b] = static_cast<uint32_t>(tempos.size() / 2);
            samples[4 * sampleCount + b] = static_cast<uint32_t>(signatures.size() / 2);
        }
        if (j != 0) {
            if (e->mTime < lastM) flags &= ~kTailOrderedM;
            if (e->rTime < lastR) flags &= ~kTailOrderedR;
            if (e->uTime < lastU) flags &= ~kTailOrderedU;
        }
        lastM = e->mTime;
        lastR = e->rTime;
        lastU = e->uTime;
        if (e->status != 0xFF) return;
        if (e->type == 0x51 && e->length == 3) {
            tempos.push_back(j);
            tempos.push_back((uint32_t{e->data[0]} << 16) | (uint32_t{e->data[1]} << 8) |
                             e->data[2]);
        } else if (e->type == 0x58 && e->length == 4) {
            signatures.push_back(j);
            signatures.push_back(e->data[0] | (e->data[1] % 32u) << 8);
        }
    }

    // Grows the block by the tempo and signature tables and writes the tail.
    // Returns the block, moved or not; without memory it stays without a tail.
    MIDIEvent **finish(MIDIEvent **index, uint32_t count) {
        const uint32_t numTempos = static_cast<uint32_t>(tempos.size() / 2);
        const uint32_t numSignatures = static_cast<uint32_t>(signatures.size() / 2);
        const size_t offset = tailOffset(count);
        auto *grown = static_cast<MIDIEvent **>(
            std::realloc(index, offset + tailBytes(sampleCount, numTempos, numSignatures)));
        if (grown == nullptr) return index;
        auto *tail = reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(grown) + offset);
        uint32_t *table = tailArrays(tail) + size_t{sampleCount} * 5;
        for (uint32_t i = 0; i < numTempos; ++i) {
            table[i] = tempos[2 * i];
            table[numTempos + i] = tempos[2 * i + 1];
        }
        table += size_t{numTempos} * 2;
        for (uint32_t i = 0; i < numSignatures; ++i) {
            table[i] = signatures[2 * i];
            table[numSignatures + i] = signatures[2 * i + 1];
        }
        tail->block = grown;
        tail->count = count;
        tail->flags = flags;
        tail->samples = sampleCount;
        tail->tempos = numTempos;
        tail->signatures = numSignatures;
        tail->reserved = 0;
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
    // array for the walks that read ahead in it.  The index tail follows it
    // (its tables are added once the walk has counted them); it stays zero,
    // so unrecognised, until it is complete.
    const uint32_t count = song->numEvents;
    TailBuilder tail;
    tail.sampleCount = (count - 1) / kSampleStep + 1;
    auto **index = static_cast<MIDIEvent **>(
        std::calloc(1, tailOffset(count) + tailBytes(tail.sampleCount, 0, 0)));
    if (!index) return;
    song->index = index;
    tail.samples = tailArrays(
        reinterpret_cast<IndexTail *>(reinterpret_cast<char *>(index) + tailOffset(count)));

    try {
        FlatMap<MIDIEvent *> last;
        uint32_t j = 0;
        for (MIDIEvent *e = song->first; e && j < song->numEvents; e = e->next, ++j) {
            index[j] = e;
            e->index = j;
            e->partner = nullptr;
            tail.add(e, j);
            if (e->track < 0 || e->track >= numTracks) {
                e->port = e->bank = e->program = -1;
                continue;
            }
            MIDITrack &t = song->tracks[e->track];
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
                    const uint64_t key = pairKey(e->track, e->status, e->data[0]);
                    if (MIDIEvent **n = last.find(key)) {
                        (*n)->partner = e;
                        e->partner = *n;
                        last.erase(key);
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
        // A list shorter than numEvents leaves entries unset: no tail for it.
        if (j == count) song->index = tail.finish(index, count);
    } catch (...) {
        // No memory for the key table: the pairing stays incomplete.
    }
}
