// libFuzzer target: the monitor's decoder of a MIDI byte stream.  The same
// bytes fed in pieces of any size give the same messages as fed at once;
// the messages written out again decode to themselves; every byte that came
// in is in exactly one message, in order, besides the status bytes that
// running status supplies.
#define KW_FUZZ_TARGET "midi_stream_fuzz"
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "../fuzz_check.h"
#include "terminal/midi_stream.h"

using kw::host::MidiBytes;
using kw::host::MidiStreamParser;

namespace {

std::vector<MidiBytes> decodeWhole(const uint8_t *data, size_t size) {
    MidiStreamParser parser;
    std::vector<MidiBytes> out;
    parser.feed(data, size, out);
    return out;
}

// Data bytes a message of this status carries when complete.
size_t completeLength(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        case 0xF0:
            return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
        default:
            return 2;
    }
}

// The real-time messages, or all the others, in order.
std::vector<MidiBytes> realTimeApart(const std::vector<MidiBytes> &messages, bool realTime) {
    std::vector<MidiBytes> out;
    for (const MidiBytes &m : messages)
        if ((m[0] >= 0xF8) == realTime) out.push_back(m);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the sizes of the reads.
    const uint8_t cut = data[0];
    ++data;
    --size;
    const std::vector<MidiBytes> whole = decodeWhole(data, size);

    MidiStreamParser pieces;
    std::vector<MidiBytes> split;
    size_t at = 0, step = 0;
    while (at < size) {
        size_t n = 1 + (static_cast<size_t>(cut) * 31 + step++ * 7) % 17;
        if (n > size - at) n = size - at;
        pieces.feed(data + at, n, split);
        at += n;
    }
    KW_EXPECT(split == whole);

    // Every message is well formed, and the stream's bytes are all there
    // once a tune request has ended whatever was still pending.
    std::vector<uint8_t> flushed(data, data + size);
    flushed.push_back(0xF6);
    const std::vector<MidiBytes> all = decodeWhole(flushed.data(), flushed.size());
    KW_EXPECT(all.size() >= whole.size() && std::equal(whole.begin(), whole.end(), all.begin()));
    KW_EXPECT(all.back() == MidiBytes{0xF6});
    std::vector<uint8_t> realTime;
    for (const MidiBytes &m : all) {
        KW_EXPECT(!m.empty());
        const uint8_t s = m[0];
        if (s < 0x80) {
            KW_EXPECT(m.size() == 1);
        } else if (s >= 0xF8) {
            KW_EXPECT(m.size() == 1);
        } else if (s == 0xF0) {
            for (size_t i = 1; i < m.size(); ++i)
                KW_EXPECT(m[i] < 0x80 || (m[i] == 0xF7 && i + 1 == m.size()));
        } else {
            KW_EXPECT(m.size() <= completeLength(s) + 1);
            for (size_t i = 1; i < m.size(); ++i) KW_EXPECT(m[i] < 0x80);
        }
        if (s >= 0xF8) realTime.push_back(s);
    }
    size_t inData = 0, inRealTime = 0;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < 0x80) ++inData;
        if (data[i] >= 0xF8) ++inRealTime;
    }
    size_t outData = 0;
    for (const MidiBytes &m : all)
        for (uint8_t b : m) outData += b < 0x80;
    KW_EXPECT(outData == inData);
    KW_EXPECT(realTime.size() == inRealTime);
    for (size_t i = 0, r = 0; i < size; ++i)
        if (data[i] >= 0xF8) KW_EXPECT(realTime[r++] == data[i]);

    // Written out again with every status byte, the messages decode to
    // themselves.  A message cut short is only known to be when the next
    // status byte comes, so real-time bytes written after it may overtake
    // it: the real-time messages and the others are compared apart.
    std::vector<uint8_t> again;
    for (const MidiBytes &m : all) again.insert(again.end(), m.begin(), m.end());
    const std::vector<MidiBytes> redecoded = decodeWhole(again.data(), again.size());
    KW_EXPECT(realTimeApart(redecoded, true) == realTimeApart(all, true));
    KW_EXPECT(realTimeApart(redecoded, false) == realTimeApart(all, false));

    for (const MidiBytes &m : all) KW_EXPECT(!kw::host::describeStreamMessage(m).empty());
    return 0;
}
