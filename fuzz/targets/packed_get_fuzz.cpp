// libFuzzer target: MIDIPackedGet over a block whose bytes an application
// wrote.  The block is exactly as long as its end offset says (the one thing
// the reader must trust); the records read are the ones a literal walk over
// the block finds, and packed again they give the same bytes.
#define KW_FUZZ_TARGET "packed_get_fuzz"
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../fuzz_check.h"
#include "kwmidi.h"

namespace {

uint32_t get32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < MIDI_PACKED_HEADER_SIZE || size > (1u << 20)) return 0;
    // The block: the input, its end offset cut to the block's size; the
    // first byte says whether reading starts where MIDIPackedStart puts it
    // or at the read offset the application wrote.
    auto *block = static_cast<uint8_t *>(std::malloc(size));
    std::memcpy(block, data, size);
    const bool start = data[6] & 1;
    uint32_t end = get32(block + 12);
    if (end > size) {
        end = static_cast<uint32_t>(size);
        put32(block + 12, end);
    }
    const std::vector<uint8_t> original(block, block + size);
    auto *buffer = reinterpret_cast<MIDIPacked *>(block);
    if (start) MIDIPackedStart(buffer);

    // Where the records are, walked literally.
    std::vector<uint32_t> at;
    uint64_t read = get32(block + 16);
    while (read >= MIDI_PACKED_HEADER_SIZE && read + MIDI_PACKED_RECORD_SIZE <= end) {
        const uint64_t next = read + MIDI_PACKED_RECORD_SIZE + get32(block + read + 8);
        if (next > end) break;
        at.push_back(static_cast<uint32_t>(read));
        read = next;
    }

    MIDIPacked *again =
        MIDIPackedNew(get32(block) & 0xFFFF, get32(block + 2) & 0xFFFF, get32(block + 4) & 0xFFFF);
    KW_EXPECT(again != nullptr);
    size_t n = 0;
    while (MIDIEvent *e = MIDIPackedGet(buffer)) {
        KW_EXPECT(n < at.size());
        const uint8_t *rec = original.data() + at[n];
        KW_EXPECT(e->mTime == get32(rec) && e->length == get32(rec + 8));
        KW_EXPECT(static_cast<uint16_t>(e->track) == (rec[4] | rec[5] << 8));
        KW_EXPECT(e->status == rec[12] && e->type == rec[13]);
        KW_EXPECT(e->length == 0 || std::memcmp(e->data, rec + 16, e->length) == 0);
        KW_EXPECT(e->next == nullptr && e->prev == nullptr && e->partner == nullptr);
        again = MIDIPackedAdd(again, e, e->mTime, static_cast<uint16_t>(e->track));
        std::free(e);
        ++n;
    }
    KW_EXPECT(n == at.size());
    // Only the read offset moved.
    KW_EXPECT(std::memcmp(block, original.data(), 16) == 0);
    KW_EXPECT(std::memcmp(block + 20, original.data() + 20, size - 20) == 0);
    if (n) KW_EXPECT(get32(block + 16) == read);

    // Packed again, the records are the same bytes but for the unused words.
    const uint8_t *b = reinterpret_cast<const uint8_t *>(again);
    uint32_t to = MIDI_PACKED_HEADER_SIZE;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *rec = original.data() + at[i];
        const uint32_t length = get32(rec + 8);
        KW_EXPECT(std::memcmp(b + to, rec, 6) == 0 && std::memcmp(b + to + 8, rec + 8, 6) == 0);
        KW_EXPECT(length == 0 || std::memcmp(b + to + 16, rec + 16, length) == 0);
        to += MIDI_PACKED_RECORD_SIZE + length;
    }
    KW_EXPECT(get32(b + 12) == to);
    MIDIPackedDrop(again);
    MIDIPackedDrop(buffer);
    return 0;
}
