// kwhost write IN OUT [--format0|--format1] [--repair]
#include <cstdio>
#include <cstdlib>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "song/song_file.h"
#include "song/song_format.h"
#include "song/track_scan.h"
#include "terminal/progress.h"
#include "words/event_words.h"

namespace kw::host {

namespace {

// The ticks between each track's last event and the end it should have.
std::vector<uint32_t> restsBeforeEnd(const MIDISong &song, const std::vector<uint32_t> &ends) {
    std::vector<uint32_t> last(ends.size(), 0);
    for (const MIDIEvent *e = song.first; e; e = e->next)
        if (e->track >= 0 && static_cast<size_t>(e->track) < last.size() &&
            e->mTime > last[e->track])
            last[e->track] = e->mTime;
    std::vector<uint32_t> rests(ends.size(), 0);
    for (size_t t = 0; t < ends.size(); ++t) rests[t] = ends[t] > last[t] ? ends[t] - last[t] : 0;
    return rests;
}

// What --repair did, in words, on `out` (standard error when the file itself
// goes to standard output).
void reportRepair(const SongFile &file, std::FILE *out) {
    const RiffMidi &riff = file.riff();
    bool any = false;
    if (riff.wrapped && riff.dataLength < riff.dataClaimed) {
        std::fprintf(
            out,
            "repaired    the RIFF data chunk at offset %u: it claims %u bytes, the file holds "
            "%u of them\n",
            riff.dataOffset - 8, riff.dataClaimed, riff.dataLength);
        any = true;
    }
    const ChunkStop &stop = file.chunkStop();
    if (stop.repairable()) {
        std::string holder = riff.wrapped ? "the data chunk" : "the file";
        std::fprintf(out,
                     "repaired    %s\n"
                     "            read up to there: track %d keeps its %u complete events\n",
                     describeChunkStop(stop, riff.dataOffset, holder).c_str(), stop.track,
                     file.repairedEvents());
        any = true;
    }
    if (!any)
        std::fprintf(out, "repaired    nothing: no track chunk runs past the end of the file\n");
}

// What reading dropped or could not take, each on its own line on standard
// error, with the place in IN: OUT holds only what was read.
void reportReadingWarnings(const std::string &in, const SongFile &file) {
    const MIDISong &song = file.song();
    const uint32_t base = file.riff().wrapped ? file.riff().dataOffset : 0;
    auto warn = [&](const std::string &text) {
        std::fprintf(stderr, "kwhost: %s: warning: %s\n", in.c_str(), text.c_str());
    };
    // Damaged tracks and a damaged chunk, each with its place.
    uint32_t placed = 0;
    const std::vector<TrackScan> &tracks = file.scan().trackScans;
    for (size_t t = 0; t < tracks.size(); ++t) {
        if (tracks[t].stop == TrackScan::Stop::None) continue;
        warn(describeTrackStop(static_cast<int>(t), tracks[t], base));
        placed |= tracks[t].stop == TrackScan::Stop::System     ? MIDI_WARN_SYSTEM
                  : tracks[t].stop == TrackScan::Stop::NoStatus ? MIDI_WARN_NOSTATUS
                                                                : MIDI_WARN_TRACKEND;
    }
    const ChunkStop &stop = file.chunkStop();
    if (stop.found && !file.repaired()) {
        std::string holder = file.riff().wrapped ? "the data chunk" : "the file";
        warn("reading stopped at " + describeChunkStop(stop, base, holder) +
             "; it and everything after it were dropped" +
             (file.repairGain() > 0
                  ? " ('--repair' recovers " + std::to_string(file.repairGain()) + " events of it)"
                  : ""));
        placed |= MIDI_WARN_CHUNK;
    }
    // The rest in words: what was ignored or could not be taken as it stood.
    std::vector<std::string> words = warningWords(song.flags & ~placed);
    for (const std::string &w : words) warn(w);
}

const char kHelp[] =
    "usage: kwhost write IN OUT [--format0 | --format1] [--repair]\n"
    "Reads IN and writes it to OUT as a normalised Standard MIDI File: events in\n"
    "time order within each track, one end-of-track event per track, foreign\n"
    "chunks kept right after the header.  A RIFF MIDI file (.rmi) is written as\n"
    "the plain Standard MIDI File it holds.  Each end-of-track event keeps its\n"
    "time, so a rest at the end of a track stays.  A format 2 file stays format 2.\n"
    "What reading dropped from a damaged IN is said on standard error, with its\n"
    "place; a file without a usable division is not written.  IN '-' is standard\n"
    "input, OUT '-' standard output.\n"
    "  --format0   merge all tracks into one\n"
    "  --format1   split a single track: meta and system exclusive events in\n"
    "              track 0, one track per channel after it\n"
    "  --repair    IN was cut off (an interrupted download): its last track chunk\n"
    "              claims more bytes than the file holds.  Read the bytes that\n"
    "              are there, so OUT keeps every complete event; the cut-off\n"
    "              last event is dropped.  'kwhost info IN' tells when it helps.\n"
    "OUT is written through a temporary file, so a failed write loses nothing.";

}  // namespace

int runWrite(const Args &args) {
    std::vector<std::string> files;
    int format = -1;
    bool repair = false;
    auto setFormat = [&](int f) -> std::string {
        if (format != -1 && format != f) return "--format0 and --format1 exclude each other";
        format = f;
        return "";
    };
    OptionParser parser;
    parser.flag("format0", [&] { return setFormat(0); })
        .flag("format1", [&] { return setFormat(1); })
        .flag("repair", [&]() -> std::string {
            repair = true;
            return "";
        });
    if (int status = readCommandLine("write", parser, args, files, kHelp); status >= 0)
        return status;
    if (files.size() != 2) return usageError("write", "expects IN and OUT");
    SongFile file;
    std::string error;
    Progress::begin(files[0]);
    if (!file.load(files[0], error, repair)) return fail(files[0], error);
    Progress::end();
    if (repair) reportRepair(file, files[1] == "-" ? stderr : stdout);
    reportReadingWarnings(files[0], file);
    MIDISong &song = file.song();
    // Without a division no time in the file has a length: such a file is
    // not a valid Standard MIDI File, and no reader could play it.
    if (song.division == 0)
        return fail(files[0],
                    "no usable division (the header chunk is missing or damaged), so its times "
                    "are unknown; nothing written");
    std::vector<uint32_t> ends = file.trackEnds();
    const int16_t tracksBefore = song.numTracks;
    if (format == 0) toFormat0(song);
    if (format == 1) toFormat1(song);
    // A format 2 file stays one unless a format was asked for.
    if (format == -1 && file.format() == 2) song.format = 2;
    // A header without a track is no Standard MIDI File: an empty song is
    // written with one empty track, so that OUT reads back.
    if (song.numTracks < 1) MIDIInsertTrks(&song, 0, 1);
    // Tracks that were merged or split all end where the song ends.
    if (format == 0 || song.numTracks != tracksBefore)
        ends.assign(static_cast<size_t>(song.numTracks), file.songEndTick());
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    // No image: memory ran out, or the file would pass 4 GiB.  OUT is not
    // touched, so an old file there (the input itself, say) stays whole.
    if (!image || length == 0) {
        std::free(image);
        return fail(files[1],
                    "the file could not be built (out of memory, or it would pass 4 GiB); "
                    "nothing was written");
    }
    // Each end-of-track event at its time in IN: the rest at the end of a
    // track is kept.
    if (!placeTrackEnds(image, length, restsBeforeEnd(song, ends))) {
        std::free(image);
        return fail(files[1], "not enough memory for the file's image");
    }
    bool ok = writeWholeFile(files[1], image, length, error);
    std::free(image);
    if (!ok) return fail(files[1], error);
    return 0;
}

}  // namespace kw::host
