// A MIDI file read from disk into a song that is sorted, timed and indexed,
// and released again when the holder goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_stop.h"
#include "kwmidi.h"
#include "midi_image.h"
#include "riff_midi.h"
#include "track_scan.h"

namespace kw::host {

// The largest song file read: 256 MiB.  The largest MIDI files in use hold a
// few tens of MB; a song of 256 MiB already takes several GiB of memory once
// its events are read, and a file of 4 GiB or more cannot be described to
// the library at all.  A device or a pipe that gives more (/dev/zero, a FIFO
// that never ends) is stopped there.
constexpr uint64_t kMaxSongFileBytes = uint64_t{256} << 20;

// Reads a whole file ("-": standard input) of at most kMaxSongFileBytes.  On failure returns false
// and puts the reason ("No such file or directory", "is a directory", "file
// too large ...") into `error`.
bool readWholeFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error);

// Writes a whole file through a temporary file beside it and a rename, so a
// failed write leaves any old file as it was.
bool writeWholeFile(const std::string &path, const uint8_t *bytes, size_t length,
                    std::string &error);

class SongFile {
  public:
    SongFile() = default;
    ~SongFile() { MIDIDrop(&song_); }
    SongFile(const SongFile &) = delete;
    SongFile &operator=(const SongFile &) = delete;

    // Reads, sorts, times and indexes the file.  A RIFF MIDI file (".rmi")
    // is read from its data chunk.  A file that yields no header and no event
    // is not a MIDI file; one with a header but no events is an empty song and
    // loads.  On failure `error` says what went wrong.
    //
    // A format 2 file (independent sequences, which the library does not
    // take) keeps its header's division, so its times are known; the song
    // holds it as format 1, all tracks starting together, and format() says 2.
    //
    // With `repair`, a file cut off in its last track chunk (or in the data
    // chunk of a RIFF MIDI file) is read with the bytes that are there: the
    // chunk is shortened to them before reading, so every complete event of
    // it is read and only a cut-off last event is dropped.
    bool load(const std::string &path, std::string &error, bool repair = false);

    MIDISong &song() { return song_; }
    const MIDISong &song() const { return song_; }
    const std::string &path() const { return path_; }
    // The RIFF form the MIDI file came in, if any.
    const RiffMidi &riff() const { return riff_; }
    // Where reading stopped at a malformed chunk (offsets within the MIDI
    // file; riff().dataOffset places it in the file).  After a repair, the
    // chunk that was shortened.
    const ChunkStop &chunkStop() const { return stop_; }
    // True when load() shortened a cut-off chunk.
    bool repaired() const { return repaired_; }
    // Without repair: how many more events a repair would read.
    uint32_t repairGain() const { return repairGain_; }
    // With repair: the events read from the shortened track chunk.
    uint32_t repairedEvents() const;
    uint32_t fileSize() const { return fileSize_; }
    // True when every event carries its real and musical time: the file had
    // a usable division and at least one event.
    bool timed() const { return timed_; }
    // Last event's tick, millisecond and musical time (0 for an empty song).
    uint32_t endTick() const { return song_.last ? song_.last->mTime : 0; }
    uint32_t endMs() const { return timed_ && song_.last ? song_.last->rTime : 0; }
    uint32_t endMusical() const { return timed_ && song_.last ? song_.last->uTime : 0; }

    // The format in the file's header: song().format, or 2 for a format 2 file.
    int format() const { return format2_ ? 2 : song_.format; }
    // What the reader left behind: each track's end-of-track time and where
    // a damaged track was cut short (offsets within the MIDI file, as for
    // chunkStop()).
    const FileScan &scan() const { return scan_; }
    // The header chunk's bytes and each track's end, as dump --csv keeps them.
    const ImageFacts &imageFacts() const { return facts_; }
    // Each track's end: the tick of its end-of-track event, never before its
    // last event (one entry per track of the song as read).
    std::vector<uint32_t> trackEnds() const;
    // The end of the song: the latest end-of-track event, or the last event
    // if that lies later.  A song whose tracks end in a rest lasts to there.
    uint32_t songEndTick() const;
    // In milliseconds, rounded, from the tempo map without the per-tick
    // rounding of the events' times (so a song of 288 ticks at 96 per quarter
    // and 120 bpm lasts 1500 ms, not 1499).
    uint32_t songEndMs() const;
    uint32_t songEndMusical() const { return timed_ ? MIDIMtoU(&song_, songEndTick()) : 0; }

  private:
    void adoptFormat2();

    MIDISong song_{};
    std::string path_;
    RiffMidi riff_;
    ChunkStop stop_;
    bool repaired_ = false;
    uint32_t repairGain_ = 0;
    uint32_t fileSize_ = 0;
    bool timed_ = false;
    bool format2_ = false;
    FileScan scan_;
    ImageFacts facts_;
};

}  // namespace kw::host
