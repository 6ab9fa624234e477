// A MIDI file read from disk into a song that is sorted, timed and indexed,
// and released again when the holder goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chunk_stop.h"
#include "kwmidi.h"
#include "riff_midi.h"

namespace kw::host {

// Reads a whole file ("-": standard input).  On failure returns false and puts the reason
// ("No such file or directory", "is a directory") into `error`.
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

  private:
    MIDISong song_{};
    std::string path_;
    RiffMidi riff_;
    ChunkStop stop_;
    bool repaired_ = false;
    uint32_t repairGain_ = 0;
    uint32_t fileSize_ = 0;
    bool timed_ = false;
};

}  // namespace kw::host
