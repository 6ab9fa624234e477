/*
 * Reads a MIDI file image in place and reports the data length of each event to a callback.
 * walkImage steps through the chunks and hands each MTrk body to walkTrack. The callback of
 * floorBuild appends a block to a linked list, that of floorWalk only adds up counts. A track that
 * stops making sense ends its own walk quietly and keeps the events already reported. The caller
 * owns the list and releases it through floorFree.
 */
#include "floor_reader.h"

#include <cstddef>
#include <cstdlib>

namespace kw::bench {
namespace {

bool readVlq(const uint8_t *p, uint32_t end, uint32_t &pos, uint32_t &value) {
    value = 0;
    while (pos < end) {
        uint8_t c = p[pos++];
        // Seven bits per byte, high bit set while more follow: 0x81 0x48 gives (1 << 7) | 0x48 =
        // 200.
        value = (value << 7) | (c & 0x7Fu);
        if (!(c & 0x80)) return true;
    }
    return false;
}

void link(FloorList &list, uint32_t n) {
    auto *e = static_cast<MIDIEvent *>(std::malloc(offsetof(MIDIEvent, data) + n));
    e->next = nullptr;
    e->prev = list.last;
    if (list.last)
        list.last->next = e;
    else
        list.first = e;
    list.last = e;
    ++list.count;
}

template <class OnEvent> void walkTrack(const uint8_t *p, uint32_t pos, uint32_t end, OnEvent &&onEvent) {
    uint8_t running = 0;
    uint32_t delta = 0, n = 0;
    while (pos < end) {
        if (!readVlq(p, end, pos, delta) || pos >= end) return;
        uint8_t s = p[pos];
        if (s < 0x80) {
            // A data byte here needs a channel status to repeat; sysex events clear it.
            if (running < 0x80 || running >= 0xF0) return;
            s = running;
        } else {
            ++pos;
        }
        if (s < 0xF0) {
            running = s;
            n = (s & 0xE0) == 0xC0 ? 1 : 2;
        } else if (s == 0xF0 || s == 0xF7) {
            running = 0;
            if (!readVlq(p, end, pos, n)) return;
        } else if (s == 0xFF) {
            if (pos >= end) return;
            uint8_t type = p[pos++];
            if (!readVlq(p, end, pos, n)) return;
            // End of track returns before onEvent, so it is not counted.
            if (type == 0x2F) return;
        } else {
            return;
        }
        // Subtracting cannot wrap, as pos never passes end; pos + n could.
        if (n > end - pos) return;
        onEvent(n);
        pos += n;
    }
}

} // namespace

template <class OnEvent> void walkImage(const uint8_t *image, uint32_t length, OnEvent &&onEvent) {
    uint32_t off = 0;
    // Testing length first keeps length - 8 from wrapping.
    while (length > 8 && off <= length - 8) {
        const uint8_t *c = image + off;
        uint32_t len = uint32_t{c[4]} << 24 | uint32_t{c[5]} << 16 | uint32_t{c[6]} << 8 | c[7];
        if (len == 0 || len > length - off - 8) break;
        if (c[0] == 'M' && c[1] == 'T' && c[2] == 'r' && c[3] == 'k')
            walkTrack(image, off + 8, off + 8 + len, onEvent);
        off += 8 + len;
    }
}

FloorList floorBuild(const uint8_t *image, uint32_t length) {
    FloorList list;
    walkImage(image, length, [&](uint32_t n) { link(list, n); });
    return list;
}

uint64_t floorWalk(const uint8_t *image, uint32_t length, uint32_t &events) {
    uint64_t bytes = 0;
    events = 0;
    walkImage(image, length, [&](uint32_t n) {
        ++events;
        bytes += n;
    });
    return bytes;
}

void floorFree(FloorList &list) {
    for (MIDIEvent *e = list.first; e;) {
        MIDIEvent *next = e->next;
        std::free(e);
        e = next;
    }
    list = FloorList{};
}

} // namespace kw::bench
