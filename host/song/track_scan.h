// What the library's reader does not keep of a file, read from its bytes:
// the header as it stands (a format 2 header is not accepted by the reader),
// the time of each track's end-of-track event (the reader stops there and
// forgets it, so a rest at the end of a track is lost), and where the reader
// gave up on a damaged track and what it dropped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::host {

struct TrackScan {
    uint32_t chunkOffset = 0;  // of the MTrk chunk header in the image
    uint32_t events = 0;       // events the reader keeps
    uint32_t lastTick = 0;     // tick of the last event kept (0 without one)
    bool endFound = false;     // the end-of-track event was reached
    uint32_t endTick = 0;      // tick of the end-of-track event, else lastTick

    // Where the reader stopped before the chunk end, if it did.
    enum class Stop { None, System, NoStatus, CutOff, Trailing };
    Stop stop = Stop::None;
    uint32_t stopOffset = 0;  // of the first byte not read (in the image)
    uint32_t stopTick = 0;    // tick reached there
    uint8_t stopByte = 0;     // the status or data byte found there
    uint32_t dropped = 0;     // bytes of the chunk from stopOffset to its end
};

struct FileScan {
    // The first MThd chunk, as written.
    bool header = false;
    uint32_t headerLength = 0;
    uint16_t format = 0, tracks = 0, division = 0;
    uint32_t headerChunks = 0;  // MThd chunks seen
    uint32_t trackChunks = 0;   // MTrk chunks seen, those past the track limit included
    // One entry per track the reader numbers, in chunk order.
    std::vector<TrackScan> trackScans;
};

// Walks the chunks and the events of every track chunk exactly as the
// library's reader does: never past `length` nor past the chunk being read,
// and stopping where the reader stops.
FileScan scanTracks(const uint8_t *image, uint32_t length);

// The warning of a track whose reader stopped early: "track 2 (the MTrk chunk
// at offset 122): status byte F1 at offset 160 (tick 480) is not allowed in a
// track; the rest of the track, 18 bytes, was dropped".  `base` is added to
// every offset (the image's place in the file).  Empty for Stop::None.
std::string describeTrackStop(int track, const TrackScan &scan, uint32_t base);

// Gives each MTrk chunk of an image that MIDIUnparse wrote the rest before
// its end-of-track event that `rests[i]` asks (ticks, for the i-th track
// chunk; chunks past the vector's end and rests of 0 are left as they are).
// Returns false, with the image untouched, when memory cannot be had or the
// image would pass 4 GiB.  The image is a malloc'ed block and may move.
bool placeTrackEnds(uint8_t *&image, uint32_t &length, const std::vector<uint32_t> &rests);

}  // namespace kw::host
