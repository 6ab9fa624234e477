/*
 * Keeps the header bytes and the end-of-track ticks of a MIDI image alongside a song, and puts
 * them back into an image made from it. readImageFacts collects them, trackEndTicks reconciles the
 * ends with the song's events, and placeImageFacts rebuilds the written image around them. A
 * track's number ties the steps together: it is the index in each vector and the position among
 * the MTrk chunks. Both walks over events take the last one met as the track's latest, so the list
 * must be sorted by time.
 */
#include "midi_image.h"

#include <cstring>

namespace kw::host {

namespace {

uint32_t be32(const uint8_t *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

void putBe32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Seven bits go in each byte, the lowest group last, and all but the last byte have the top bit
// set. 480 splits into 60 and 03 (hex) and is written 83 60. Five groups are enough for 32 bits.
void putVlq(std::vector<uint8_t> &out, uint32_t v) {
    uint8_t groups[5];
    int n = 0;
    // The test comes after the body so that 0 still gives one byte.
    do {
        groups[n++] = static_cast<uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) out.push_back(groups[--n] | 0x80);
    out.push_back(groups[0]);
}

bool usableHeader(const uint8_t *body, uint32_t len) {
    if (len != 6) return false;
    uint32_t format = body[0] << 8 | body[1], tracks = body[2] << 8 | body[3];
    uint32_t division = body[4] << 8 | body[5];
    return format <= 1 && tracks != 0 && division != 0;
}

}  // namespace

ImageFacts readImageFacts(const uint8_t *image, uint32_t length, const FileScan &scan) {
    ImageFacts facts;
    // The tracks' ends as the scan that follows the reader found them.
    for (const TrackScan &t : scan.trackScans)
        facts.trackEnds.push_back(t.endFound ? std::optional<uint32_t>(t.endTick) : std::nullopt);
    if (!image || length <= 8) return facts;
    uint64_t off = 0;
    for (;;) {
        const uint8_t *c = image + off;
        uint32_t chunkLen = be32(c + 4);
        // The sum is 64-bit, so a huge chunk length cannot wrap past the test.
        if (chunkLen == 0 || off + 8 + chunkLen > length) break;
        const uint8_t *body = c + 8;
        if (std::memcmp(c, "MThd", 4) == 0) {
            // The reader takes the values of each usable header in turn;
            // without a usable one, the first header stands.
            if (usableHeader(body, chunkLen)) {
                facts.header.emplace(body, body + chunkLen);
            } else if (!facts.header) {
                facts.header.emplace(body, body + chunkLen);
            }
        }
        off += 8 + uint64_t{chunkLen};
        // Going on needs a full chunk head and at least one byte after it, so the next length
        // field can be read within the image.
        if (!(off + 8 < length)) break;
    }
    return facts;
}

std::vector<uint32_t> trackEndTicks(const MIDISong &song, const ImageFacts &facts) {
    size_t tracks = song.numTracks > 0 ? static_cast<size_t>(song.numTracks) : 0;
    std::vector<uint32_t> ends(tracks, 0);
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->track >= 0 && static_cast<size_t>(e->track) < tracks) ends[e->track] = e->mTime;
    // A recorded end counts only if it is not before the last event: with a last event at 960, an
    // end at 1920 is taken and one at 480 is not.
    for (size_t t = 0; t < tracks && t < facts.trackEnds.size(); ++t)
        if (facts.trackEnds[t] && *facts.trackEnds[t] >= ends[t]) ends[t] = *facts.trackEnds[t];
    return ends;
}

std::vector<uint8_t> placeImageFacts(const MIDISong &song, const uint8_t *image, uint32_t length,
                                     const std::optional<std::vector<uint8_t>> &header,
                                     const std::vector<uint32_t> &ends) {
    size_t tracks = song.numTracks > 0 ? static_cast<size_t>(song.numTracks) : 0;
    std::vector<uint32_t> last(tracks, 0);
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->track >= 0 && static_cast<size_t>(e->track) < tracks) last[e->track] = e->mTime;

    std::vector<uint8_t> out;
    // A delta of up to five bytes takes the place of one zero byte, so a track grows by at most
    // four.
    out.reserve(length + 16 + 4 * tracks);
    if (header) {
        out.insert(out.end(), {'M', 'T', 'h', 'd'});
        putBe32(out, static_cast<uint32_t>(header->size()));
        out.insert(out.end(), header->begin(), header->end());
    }
    // MIDIUnparse writes a 6-byte header, the kept chunks, then one track
    // chunk per track, each closing with 00 FF 2F 00.
    uint64_t off = 14;
    size_t track = 0;
    while (off + 8 <= length) {
        const uint8_t *c = image + off;
        uint32_t chunkLen = be32(c + 4);
        // Only a track whose end lies after its last event needs a new delta; other chunks are
        // copied unchanged.
        if (std::memcmp(c, "MTrk", 4) == 0 && track < tracks && track < ends.size() &&
            chunkLen >= 4 && ends[track] > last[track]) {
            std::vector<uint8_t> delta;
            putVlq(delta, ends[track] - last[track]);
            out.insert(out.end(), c, c + 4);
            // The old one-byte delta goes and the new one comes in: moving an end from 960 to 1440
            // writes 83 60, and the chunk grows by one byte.
            putBe32(out, static_cast<uint32_t>(chunkLen - 1 + delta.size()));
            out.insert(out.end(), c + 8, c + 8 + chunkLen - 4);
            out.insert(out.end(), delta.begin(), delta.end());
            out.insert(out.end(), {0xFF, 0x2F, 0x00});
        } else {
            out.insert(out.end(), c, c + 8 + chunkLen);
        }
        if (std::memcmp(c, "MTrk", 4) == 0) ++track;
        off += 8 + uint64_t{chunkLen};
    }
    return out;
}

}  // namespace kw::host
