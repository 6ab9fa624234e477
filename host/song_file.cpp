/*
 * Reads and writes whole files, and loads a MIDI file into a song ready for use. load() takes the
 * bytes from readWholeFile, picks the MIDI part out of a RIFF wrapper if there is one, looks for a
 * malformed chunk, then parses, sorts, times and indexes, in that order. With repair, a cut-off
 * chunk is shortened before parsing; without it, a second, throwaway parse measures what a repair
 * would win.
 */
#include "song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "progress.h"

namespace kw::host {

bool readWholeFile(const std::string &path, std::vector<uint8_t> &bytes, std::string &error) {
    // "-" is standard input, read through a descriptor of its own.
    int fd =
        path == "-" ? ::fcntl(0, F_DUPFD_CLOEXEC, 0) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        // The reason is taken before close(), which may set errno itself.
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    // open() for reading succeeds on a directory, so it has to be told apart here.
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        ::close(fd);
        return false;
    }
    bytes.clear();
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // The library takes a 32-bit length.
        if (bytes.size() + static_cast<size_t>(n) > UINT32_MAX) {
            error = "file too large (4 GiB or more)";
            ::close(fd);
            return false;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    ::close(fd);
    return true;
}

bool writeWholeFile(const std::string &path, const uint8_t *bytes, size_t length,
                    std::string &error) {
    OutputFile file;
    return file.create(path, error) && file.commit(bytes, length, error);
}

bool SongFile::load(const std::string &path, std::string &error, bool repair) {
    // Everything an earlier load left is reset first, so that no field describes the previous file
    // if this one fails.
    MIDIDrop(&song_);
    path_ = path;
    timed_ = false;
    riff_ = RiffMidi{};
    stop_ = ChunkStop{};
    repaired_ = false;
    repairGain_ = 0;
    std::vector<uint8_t> bytes;
    Progress::stage("reading");
    if (!readWholeFile(path, bytes, error)) return false;
    // The cast loses nothing: readWholeFile refuses more than UINT32_MAX bytes.
    fileSize_ = static_cast<uint32_t>(bytes.size());
    if (!findRiffMidi(bytes.data(), bytes.size(), repair, riff_, error)) return false;
    uint8_t *image = bytes.data();
    uint32_t length = fileSize_;
    if (riff_.wrapped) {
        image += riff_.dataOffset;
        length = riff_.dataLength;
        repaired_ = riff_.dataLength < riff_.dataClaimed;
    }
    stop_ = findChunkStop(image, length);
    if (repair && stop_.repairable()) {
        shortenChunk(image, stop_);
        repaired_ = true;
    }
    Progress::stage("parsing");
    int32_t rc = MIDIParse(image, length, &song_);
    // An error code alone does not fail the load: a damaged file whose division was read goes on
    // with the events it gave.
    if (rc != 0 && song_.division == 0) {
        // Neither a usable header nor a single event: not a MIDI file.
        error = riff_.wrapped ? "RIFF MIDI file whose data chunk holds no Standard MIDI File"
                              : "not a Standard MIDI File (no header chunk and no events)";
        return false;
    }
    if (!repair && stop_.repairable()) {
        // What a repair would give: the same bytes read with the chunk shortened.
        MIDISong trial{};
        shortenChunk(image, stop_);
        MIDIParse(image, length, &trial);
        restoreChunk(image, stop_);
        // With 950 events read as the file stands and 1000 in the trial, the gain is 50. The test
        // keeps the unsigned difference from wrapping.
        if (trial.numEvents > song_.numEvents) repairGain_ = trial.numEvents - song_.numEvents;
        MIDIDrop(&trial);
    }
    Progress::stage("sorting");
    MIDISort(&song_);
    Progress::stage("timing");
    // Without a positive division or without events MIDITime is not called, and timed_ stays
    // false, so endMs() and endMusical() give 0.
    if (song_.division > 0 && song_.numEvents > 0) timed_ = MIDITime(&song_) == 0;
    Progress::stage("indexing");
    MIDIIndex(&song_);
    return true;
}

uint32_t SongFile::repairedEvents() const {
    // A repair that only shortened the RIFF data chunk has no track to count, and gives 0.
    if (!repaired_ || !stop_.repairable() || stop_.track < 0) return 0;
    uint32_t n = 0;
    for (const MIDIEvent *e = song_.first; e; e = e->next)
        if (e->track == stop_.track) ++n;
    return n;
}

}  // namespace kw::host
