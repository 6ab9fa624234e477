// kwhost write IN OUT [--format0|--format1] [--repair]
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "options.h"
#include "progress.h"
#include "song_file.h"

namespace kw::host {

namespace {

// All events into track 0, one track left.
void toFormat0(MIDISong &song) {
    for (MIDIEvent *e = song.first; e; e = e->next) e->track = 0;
    if (song.numTracks > 1) MIDIDeleteTrks(&song, 1, song.numTracks - 1);
    if (song.numTracks < 1) MIDIInsertTrks(&song, 0, 1);
    song.format = 0;
}

// A single track is split: meta and system exclusive events stay in track 0,
// each channel in use gets a track of its own after it, in channel order.
void toFormat1(MIDISong &song) {
    if (song.numTracks == 1) {
        uint32_t used = 0;
        for (const MIDIEvent *e = song.first; e; e = e->next)
            if (e->status >= 0x80 && e->status < 0xF0) used |= 1u << (e->status & 0x0F);
        int16_t trackOf[16] = {};
        int16_t count = 0;
        for (int c = 0; c < 16; ++c)
            if (used & (1u << c)) trackOf[c] = static_cast<int16_t>(++count);
        if (count > 0) {
            MIDIInsertTrks(&song, 1, count);
            for (MIDIEvent *e = song.first; e; e = e->next)
                if (e->status >= 0x80 && e->status < 0xF0) e->track = trackOf[e->status & 0x0F];
        }
    }
    song.format = 1;
}

// What --repair did, in words, on standard output.
void reportRepair(const SongFile &file) {
    const RiffMidi &riff = file.riff();
    bool any = false;
    if (riff.wrapped && riff.dataLength < riff.dataClaimed) {
        std::printf(
            "repaired    the RIFF data chunk at offset %u: it claims %u bytes, the file holds "
            "%u of them\n",
            riff.dataOffset - 8, riff.dataClaimed, riff.dataLength);
        any = true;
    }
    const ChunkStop &stop = file.chunkStop();
    if (stop.repairable()) {
        std::string holder = riff.wrapped ? "the data chunk" : "the file";
        std::printf(
            "repaired    %s\n"
            "            read up to there: track %d keeps its %u complete events\n",
            describeChunkStop(stop, riff.dataOffset, holder).c_str(), stop.track,
            file.repairedEvents());
        any = true;
    }
    if (!any) std::printf("repaired    nothing: no track chunk runs past the end of the file\n");
}

const char kHelp[] =
    "usage: kwhost write IN OUT [--format0 | --format1] [--repair]\n"
    "Reads IN and writes it to OUT as a normalised Standard MIDI File: events in\n"
    "time order within each track, one end-of-track event per track, foreign\n"
    "chunks kept right after the header.  A RIFF MIDI file (.rmi) is written as\n"
    "the plain Standard MIDI File it holds.\n"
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
    if (repair) reportRepair(file);
    MIDISong &song = file.song();
    if (format == 0) toFormat0(song);
    if (format == 1) toFormat1(song);
    // A header without a track is no Standard MIDI File: an empty song is
    // written with one empty track, so that OUT reads back.
    if (song.numTracks < 1) MIDIInsertTrks(&song, 0, 1);
    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&song, &image);
    bool ok = writeWholeFile(files[1], image, length, error);
    std::free(image);
    if (!ok) return fail(files[1], error);
    return 0;
}

}  // namespace kw::host
