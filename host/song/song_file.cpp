/*
 * Reads a song file or standard input into memory, unwraps a RIFF form if there is one, and turns
 * the MIDI bytes into an event list that is sorted, timed and indexed. SongFile::load() does this
 * in a fixed order, because each step uses what the one before left: the chunk stop decides on a
 * repair, the scan and the facts are taken from the possibly shortened image, and a format 2
 * division must be in place before timing. The length queries afterwards combine the song's events
 * with the end-of-track ticks that the scan kept.
 */
#include "song_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output_file.h"
#include "terminal/progress.h"

namespace kw::host {

// Descriptor 0 is duplicated for "-", so each exit after this can close `fd` the same way and
// standard input itself stays open.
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
        // The reason is taken before close(), which may change errno.
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        ::close(fd);
        return false;
    }
    const std::string tooLarge = "file too large: kwhost reads song files of at most " +
                                 std::to_string(kMaxSongFileBytes >> 20) + " MiB";
    // Only a regular file has a size worth testing up front; a pipe or device is held to the limit
    // by the loop below.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxSongFileBytes) {
        error = tooLarge + " (this one has " + std::to_string(st.st_size) + " bytes)";
        ::close(fd);
        return false;
    }
    bytes.clear();
    // The size has passed the limit by now, so this cannot ask for more than 256 MiB. It is only a
    // hint: the loop reads to the real end, even if the file has grown since.
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        // Tested before the bytes are added, so the vector never holds more than the limit. A
        // total of exactly kMaxSongFileBytes still passes.
        if (bytes.size() + static_cast<size_t>(n) > kMaxSongFileBytes) {
            error = tooLarge + " (this one gives more)";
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
    // commit() runs only if create() succeeded; whichever fails leaves its reason in `error`.
    return file.create(path, error) && file.commit(bytes, length, error);
}

bool SongFile::load(const std::string &path, std::string &error, bool repair) {
    // The old song is released and the results of the last load are reset first, so one SongFile
    // can load several files in turn.
    MIDIDrop(&song_);
    path_ = path;
    timed_ = false;
    riff_ = RiffMidi{};
    stop_ = ChunkStop{};
    repaired_ = false;
    repairGain_ = 0;
    format2_ = false;
    scan_ = FileScan{};
    facts_ = ImageFacts{};
    std::vector<uint8_t> bytes;
    Progress::stage("reading");
    if (!readWholeFile(path, bytes, error)) return false;
    // The cast loses nothing, as readWholeFile() stops at 256 MiB.
    fileSize_ = static_cast<uint32_t>(bytes.size());
    if (!findRiffMidi(bytes.data(), bytes.size(), repair, riff_, error)) return false;
    uint8_t *image = bytes.data();
    uint32_t length = fileSize_;
    if (riff_.wrapped) {
        image += riff_.dataOffset;
        length = riff_.dataLength;
        // Fewer bytes than the length field claims means the data chunk was cut: with 1000 claimed
        // and 900 there, the 900 are read and the song counts as repaired.
        repaired_ = riff_.dataLength < riff_.dataClaimed;
    }
    stop_ = findChunkStop(image, length);
    if (repair && stop_.repairable()) {
        // This has to come before the scan and the parse: scanTracks() ends its walk at a chunk
        // that claims more bytes than the image has.
        shortenChunk(image, stop_);
        repaired_ = true;
    }
    scan_ = scanTracks(image, length);
    facts_ = readImageFacts(image, length, scan_);
    Progress::stage("parsing");
    // A nonzero result alone does not fail the load; a song that got its division goes on with the
    // events that were read.
    int32_t rc = MIDIParse(image, length, &song_);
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
        // The counts are unsigned, so the difference is taken only when the trial read more;
        // otherwise the gain stays 0.
        if (trial.numEvents > song_.numEvents) repairGain_ = trial.numEvents - song_.numEvents;
        MIDIDrop(&trial);
    }
    adoptFormat2();
    Progress::stage("sorting");
    MIDISort(&song_);
    Progress::stage("timing");
    // A negative division (time code) or an empty song is left untimed, and the time getters then
    // give 0.
    if (song_.division > 0 && song_.numEvents > 0) timed_ = MIDITime(&song_) == 0;
    Progress::stage("indexing");
    MIDIIndex(&song_);
    return true;
}

void SongFile::adoptFormat2() {
    // The reader took no header: only a format 2 one of the right length,
    // with tracks and a division, is taken here.
    if (song_.division != 0 || !scan_.header || scan_.headerLength != 6 || scan_.format != 2 ||
        scan_.tracks == 0 || scan_.division == 0)
        return;
    format2_ = true;
    song_.format = 1;
    // A division of 0x8000 or more turns negative here, so load() will not time the song.
    song_.division = static_cast<int16_t>(scan_.division);
    // The warnings the refused header brought: keep those that still hold.
    song_.flags &= ~(MIDI_WARN_FORMAT0 | MIDI_WARN_TRACKS);
    // With exactly one header chunk, the refused format 2 header accounts for the warning. With
    // more of them the warning stays.
    if (scan_.headerChunks == 1) song_.flags &= ~MIDI_WARN_HEADER;
    if (scan_.trackChunks != scan_.tracks || scan_.trackChunks > scan_.trackScans.size())
        song_.flags |= MIDI_WARN_TRACKS;
}

// Starts from the end ticks of the scan and raises each to the track's latest event. With an
// end-of-track at 480 and an event at 600 the result is 600; tracks without a scan entry start at
// 0.
std::vector<uint32_t> SongFile::trackEnds() const {
    std::vector<uint32_t> ends(song_.numTracks > 0 ? static_cast<size_t>(song_.numTracks) : 0, 0);
    for (size_t t = 0; t < ends.size() && t < scan_.trackScans.size(); ++t)
        ends[t] = scan_.trackScans[t].endTick;
    for (const MIDIEvent *e = song_.first; e; e = e->next)
        if (e->track >= 0 && static_cast<size_t>(e->track) < ends.size() &&
            e->mTime > ends[e->track])
            ends[e->track] = e->mTime;
    return ends;
}

uint32_t SongFile::songEndTick() const {
    uint32_t end = endTick();
    for (uint32_t t : trackEnds()) end = t > end ? t : end;
    return end;
}

uint32_t SongFile::songEndMs() const {
    if (!timed_ || song_.division <= 0) return 0;
    const uint32_t end = songEndTick();
    // Microseconds times the division, summed exactly over the tempo map.
    uint64_t sum = 0;
    // 500000 microseconds per quarter note (120 bpm) holds until the first tempo event.
    uint32_t tick = 0, tempo = 500000;
    for (const MIDIEvent *e = song_.first; e && e->mTime <= end; e = e->next) {
        if (e->status != 0xFF || e->type != 0x51 || e->length != 3) continue;
        // Relies on the sorted list: an event earlier than `tick` would wrap the unsigned
        // difference. The sum stays below 2^56, since ticks have 32 bits and tempos 24.
        sum += uint64_t{e->mTime - tick} * tempo;
        tick = e->mTime;
        tempo = uint32_t{e->data[0]} << 16 | uint32_t{e->data[1]} << 8 | e->data[2];
    }
    sum += uint64_t{end - tick} * tempo;
    // Adding half of `perMs` rounds to the nearest. At division 96, 96 ticks at 500000 and 96 at
    // 250000 sum to 72000000; divided by 96000 that is 750 ms.
    const uint64_t perMs = uint64_t{1000} * static_cast<uint64_t>(song_.division);
    return static_cast<uint32_t>(std::min<uint64_t>((sum + perMs / 2) / perMs, UINT32_MAX));
}

uint32_t SongFile::repairedEvents() const {
    // A repair that only took a cut RIFF data chunk as it was has no shortened track chunk to
    // count, so it gives 0.
    if (!repaired_ || !stop_.repairable() || stop_.track < 0) return 0;
    uint32_t n = 0;
    for (const MIDIEvent *e = song_.first; e; e = e->next)
        if (e->track == stop_.track) ++n;
    return n;
}

}  // namespace kw::host
