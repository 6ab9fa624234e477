// Where the library's walk over a MIDI file's chunks stops early: at the
// first chunk of length 0 or reaching past the end of the image (the library
// then sets MIDI_WARN_CHUNK and reads nothing of that chunk or after it).
// A track chunk cut off by the end of the file can be shortened to the bytes
// that are there, so that its complete events are read.
#pragma once

#include <cstdint>
#include <string>

namespace kw::host {

struct ChunkStop {
    bool found = false;
    char id[4] = {};
    uint32_t offset = 0;   // of the chunk header in the image
    uint32_t claimed = 0;  // its length field
    uint32_t present = 0;  // data bytes after its header that are in the image
    int32_t track = -1;    // for a track chunk: the track number its events get

    bool isTrack() const { return id[0] == 'M' && id[1] == 'T' && id[2] == 'r' && id[3] == 'k'; }
    // A track chunk running past the end with data bytes there to read.
    bool repairable() const { return found && isTrack() && claimed > present && present > 0; }
};

// Walks the chunks as the library's reader does.
ChunkStop findChunkStop(const uint8_t *image, uint32_t length);

// Sets the length field of the chunk at `stop` to the bytes that are there.
void shortenChunk(uint8_t *image, const ChunkStop &stop);
// Puts the claimed length back.
void restoreChunk(uint8_t *image, const ChunkStop &stop);

// "the MTrk chunk at offset 94: it claims 55 data bytes, the file holds 30
// of them", or "...: its length is 0"; `base` is added to the offset (the image's
// place in the file) and `holder` names what holds the bytes ("the file").
std::string describeChunkStop(const ChunkStop &stop, uint32_t base, const std::string &holder);

}  // namespace kw::host
