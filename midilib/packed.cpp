// The packed event buffer: event copies in one flat little-endian block.
#include <cstdlib>
#include <cstring>

#include "kwmidi.h"

namespace {

// Header offsets.
constexpr uint32_t kValue1 = 0;
constexpr uint32_t kValue2 = 2;
constexpr uint32_t kValue3 = 4;
constexpr uint32_t kSpare = 6;
constexpr uint32_t kReserved = 8;
constexpr uint32_t kEnd = 12;
constexpr uint32_t kSizeOrRead = 16;  // allocated size while building, read offset after
// Record offsets.
constexpr uint32_t kRecTime = 0;
constexpr uint32_t kRecTrack = 4;
constexpr uint32_t kRecLength = 8;
constexpr uint32_t kRecStatus = 12;
constexpr uint32_t kRecType = 13;
constexpr uint32_t kRecData = MIDI_PACKED_RECORD_SIZE;

constexpr uint32_t kGrowStep = 65536;

uint8_t *bytes(MIDIPacked *p) { return reinterpret_cast<uint8_t *>(p); }

void put16(uint8_t *at, uint32_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t *at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get16(const uint8_t *at) { return uint32_t{at[0]} | (uint32_t{at[1]} << 8); }
uint32_t get32(const uint8_t *at) {
    return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
           (uint32_t{at[3]} << 24);
}

}  // namespace

extern "C" MIDIPacked *MIDIPackedNew(uint32_t value1, uint32_t value2, uint32_t value3) noexcept {
    auto *b = static_cast<uint8_t *>(std::malloc(kGrowStep));
    if (b == nullptr) return nullptr;
    put16(b + kValue1, value1);
    put16(b + kValue2, value2);
    put16(b + kValue3, value3);
    put16(b + kSpare, 0);
    put32(b + kReserved, 0);
    put32(b + kEnd, MIDI_PACKED_HEADER_SIZE);
    put32(b + kSizeOrRead, kGrowStep);
    return reinterpret_cast<MIDIPacked *>(b);
}

extern "C" MIDIPacked *MIDIPackedAdd(MIDIPacked *buffer, const MIDIEvent *event, uint32_t mTime,
                                     uint32_t track) noexcept {
    if (buffer == nullptr) return nullptr;
    uint8_t *b = bytes(buffer);
    const uint32_t end = get32(b + kEnd);
    const uint32_t size = get32(b + kSizeOrRead);
    const uint64_t need = uint64_t{end} + kRecData + event->length;
    // Offsets are 32-bit: a record that would end beyond them is not added.
    if (need > UINT32_MAX - kGrowStep) return buffer;

    if (need > size) {
        // Grow by as many whole steps as the record needs, in one reallocation.
        const uint64_t steps = (need - size + kGrowStep - 1) / kGrowStep;
        const uint64_t grown = size + steps * kGrowStep;
        auto *moved = static_cast<uint8_t *>(std::realloc(b, grown));
        if (moved == nullptr) return buffer;  // unchanged, without the record
        b = moved;
        put32(b + kSizeOrRead, static_cast<uint32_t>(grown));
    }

    uint8_t *rec = b + end;
    put32(rec + kRecTime, mTime);
    put16(rec + kRecTrack, track);
    put16(rec + kRecTrack + 2, 0);
    put32(rec + kRecLength, event->length);
    rec[kRecStatus] = event->status;
    rec[kRecType] = event->type;
    put16(rec + kRecType + 1, 0);
    if (event->length != 0) std::memcpy(rec + kRecData, event->data, event->length);
    put32(b + kEnd, static_cast<uint32_t>(need));
    return reinterpret_cast<MIDIPacked *>(b);
}

extern "C" MIDIPacked *MIDIPackedDone(MIDIPacked *buffer) noexcept {
    if (buffer == nullptr) return nullptr;
    const uint32_t end = get32(bytes(buffer) + kEnd);
    if (end < MIDI_PACKED_HEADER_SIZE) return buffer;  // not a built buffer: keep it whole
    void *trimmed = std::realloc(buffer, end);
    // A failed trim leaves the larger block, which is as good.
    return trimmed ? static_cast<MIDIPacked *>(trimmed) : buffer;
}

extern "C" void MIDIPackedStart(MIDIPacked *buffer) noexcept {
    if (buffer == nullptr) return;
    put32(bytes(buffer) + kSizeOrRead, MIDI_PACKED_HEADER_SIZE);
}

extern "C" MIDIEvent *MIDIPackedGet(MIDIPacked *buffer) noexcept {
    if (buffer == nullptr) return nullptr;
    uint8_t *b = bytes(buffer);
    const uint32_t end = get32(b + kEnd);
    const uint32_t read = get32(b + kSizeOrRead);
    if (read >= end) return nullptr;
    // The application may write the block as bytes: a record that does not fit
    // before the end offset ends the reading instead of running past it.
    if (read < MIDI_PACKED_HEADER_SIZE || end - read < kRecData) return nullptr;
    const uint8_t *rec = b + read;
    const uint32_t length = get32(rec + kRecLength);
    if (length > end - read - kRecData) return nullptr;

    MIDIEvent *e = MIDINewEvent(length);
    if (e == nullptr) return nullptr;
    e->mTime = get32(rec + kRecTime);
    e->track = static_cast<int16_t>(get16(rec + kRecTrack));
    e->status = rec[kRecStatus];
    e->type = rec[kRecType];
    if (length != 0) std::memcpy(e->data, rec + kRecData, length);
    put32(b + kSizeOrRead, read + kRecData + length);
    return e;
}

extern "C" void MIDIPackedDrop(MIDIPacked *buffer) noexcept { std::free(buffer); }
