/*
 * Prints a loaded song as a text report: general facts first, then warnings, tempo and time
 * signature events, foreign chunks and a table of tracks. It changes nothing in the song; each
 * section walks the event or chunk list anew, and the track table is gathered in one pass before
 * it is printed. Where the song is not timed, the report falls back to ticks, since milliseconds
 * and musical times are not known.
 */
#include "song_info.h"

#include <string>
#include <vector>

#include "words/event_words.h"
#include "words/lyrics.h"
#include "words/time_format.h"

namespace kw::host {

namespace {

// What the last section gathers for one track while it walks the events. `named` is kept apart
// from `name` so that an empty track name still counts as a name and prints as "".
struct TrackSummary {
    std::string name;
    bool named = false;
    uint32_t channels = 0;  // bit n: channel n+1 used
    uint32_t notes = 0;
    uint32_t events = 0;
};

// Turns the channel bits into numbers counted from 1: bits 0 and 9 (0x0201) give "1,10". A track
// without channel events gives "-".
std::string channelList(uint32_t channels) {
    std::string s;
    for (unsigned c = 0; c < 16; ++c) {
        if (!(channels & (1u << c))) continue;
        if (!s.empty()) s += ",";
        s += std::to_string(c + 1);
    }
    return s.empty() ? "-" : s;
}

std::string divisionText(int16_t division) {
    if (division > 0) return std::to_string(division) + " ticks per quarter note";
    if (division == 0) return "none (no usable header)";
    char buf[96];
    // The cast through uint16_t keeps four hex digits: -6360 prints as 0xE728, where plain sign
    // extension would give FFFFE728.
    std::snprintf(buf, sizeof buf, "time code 0x%04X (not interpreted; times unknown)",
                  static_cast<unsigned>(static_cast<uint16_t>(division)));
    return buf;
}

// Both forms use the same column widths, so lists line up whether or not the song is timed; dashes
// stand in for unknown times.
std::string positionText(const SongFile &file, const MIDIEvent &e) {
    char buf[96];
    if (file.timed())
        std::snprintf(buf, sizeof buf, "tick %-8u %8u ms  %-10s", e.mTime, e.rTime,
                      formatMusical(e.uTime).c_str());
    else
        std::snprintf(buf, sizeof buf, "tick %-8u %8s ms  %-10s", e.mTime, "-", "-");
    return buf;
}

}  // namespace

// Expects a file that load() has accepted. The event lists come out in time order because load()
// sorted the song.
void printSongInfo(std::FILE *out, const SongFile &file) {
    const MIDISong &song = file.song();
    std::fprintf(out, "file        %s (%u bytes)\n", file.path().c_str(), file.fileSize());
    const RiffMidi &riff = file.riff();
    if (riff.wrapped)
        std::fprintf(
            out, "riff        RMID form; the MIDI file is its data chunk (%u bytes at offset %u)\n",
            riff.dataLength, riff.dataOffset);
    // Asks the file and not the song: a format 2 file is held as format 1 in `song.format`.
    if (file.format() == 2)
        std::fprintf(out,
                     "format      2 (independent sequences; played and drawn together, "
                     "as format 1)\n");
    else
        std::fprintf(out, "format      %d\n", file.format());
    std::fprintf(out, "tracks      %d\n", song.numTracks);
    std::fprintf(out, "division    %s\n", divisionText(song.division).c_str());
    std::fprintf(out, "events      %u\n", song.numEvents);
    if (song.numEvents == 0) {
        std::fprintf(out, "length      0 ms (no events)\n");
    } else if (file.timed()) {
        // To the last end-of-track event: a rest at the end is part of the song.
        MusicalTime end = unpackMusical(file.songEndMusical());
        std::fprintf(out, "length      %u ms (%s), %u measures %u beats %u ticks (ends at %s)\n",
                     file.songEndMs(), formatClock(file.songEndMs()).c_str(), end.measure, end.beat,
                     end.tick, formatMusical(file.songEndMusical()).c_str());
    } else {
        // Without times the length can still be given in ticks, again including a rest before the
        // last end-of-track event.
        std::fprintf(out, "length      %u ticks (times unknown)\n", file.songEndTick());
    }

    // Words sung with the song, and how their bytes read.
    const Lyrics lyrics = Lyrics::find(song);
    if (lyrics.empty())
        std::fprintf(out, "lyrics      none\n");
    else
        std::fprintf(out, "lyrics      %zu syllables, %s text\n", lyrics.syllables().size(),
                     lyrics.encoding().c_str());

    std::vector<std::string> warnings = warningWords(song.flags);
    if (warnings.empty()) {
        std::fprintf(out, "warnings    none\n");
    } else {
        std::fprintf(out, "warnings\n");
        for (const std::string &w : warnings) std::fprintf(out, "  %s\n", w.c_str());
    }
    const ChunkStop &stop = file.chunkStop();
    // After a repair the stop still describes the chunk that was shortened, but reading no longer
    // ended there, so it is not reported.
    if (stop.found && !file.repaired()) {
        std::string holder = riff.wrapped ? "the data chunk" : "the file";
        // The stop's offsets count from the start of the MIDI data; the RIFF data offset turns
        // them into places in the file, and is 0 for a plain file.
        std::fprintf(out, "  reading stopped at %s\n",
                     describeChunkStop(stop, riff.dataOffset, holder).c_str());
        // The gain is 0 when a repair would bring no further events, and then the command is not
        // suggested.
        if (file.repairGain() > 0)
            std::fprintf(out,
                         "  'kwhost write --repair FILE OUT' recovers %u more events from it\n",
                         file.repairGain());
    }

    std::fprintf(out, "tempo map\n");
    bool any = false;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        // Tempo events are listed from whatever track they are in, not just the first.
        if (e->status != 0xFF || e->type != 0x51) continue;
        std::fprintf(out, "  %s track %-3d %s\n", positionText(file, *e).c_str(), e->track,
                     describeEvent(*e).c_str());
        any = true;
    }
    if (!any) std::fprintf(out, "  none (120 bpm throughout)\n");

    std::fprintf(out, "time signatures\n");
    any = false;
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        if (e->status != 0xFF || e->type != 0x58) continue;
        std::fprintf(out, "  %s track %-3d %s\n", positionText(file, *e).c_str(), e->track,
                     describeEvent(*e).c_str());
        any = true;
    }
    if (!any) std::fprintf(out, "  none (4/4 throughout)\n");

    std::fprintf(out, "foreign chunks\n");
    any = false;
    for (const MIDIChunk *c = song.firstChunk; c; c = c->next) {
        // The first four bytes are the chunk's id, escaped because a foreign id may hold
        // unprintable bytes. A chunk shorter than that shows "?".
        std::string id = c->size >= 4 ? escapedText(c->bytes, 4) : "?";
        // `size` includes the 8 bytes of id and length, so a size of 20 means 12 data bytes. The
        // test keeps the unsigned subtraction from wrapping.
        std::fprintf(out, "  %s  %u data bytes\n", id.c_str(), c->size >= 8 ? c->size - 8 : 0);
        any = true;
    }
    if (!any) std::fprintf(out, "  none\n");

    // A track count of 0 or less gives an empty table instead of a huge size.
    std::vector<TrackSummary> tracks(song.numTracks > 0 ? song.numTracks : 0);
    for (const MIDIEvent *e = song.first; e; e = e->next) {
        // An event whose track number is outside the table is left out of the counts, so it cannot
        // index past the vector.
        if (e->track < 0 || static_cast<size_t>(e->track) >= tracks.size()) continue;
        TrackSummary &t = tracks[e->track];
        ++t.events;
        // Only channel messages mark a channel; the low four bits of meta and system exclusive
        // statuses are not channel numbers.
        if (e->status >= 0x80 && e->status < 0xF0) t.channels |= 1u << (e->status & 0x0F);
        if (isNoteStart(*e)) ++t.notes;
        // The first name event (type 0x03) wins; later ones in the same track are counted as
        // events but do not replace it.
        if (!t.named && e->status == 0xFF && e->type == 0x03) {
            t.name = escapedText(e->data, e->length);
            t.named = true;
        }
    }
    std::fprintf(out, "tracks\n");
    if (tracks.empty()) std::fprintf(out, "  none\n");
    for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackSummary &t = tracks[i];
        std::string name = t.named ? "\"" + t.name + "\"" : "(no name)";
        std::fprintf(out, "  %-3zu %-24s channels %-12s notes %-6u events %u\n", i, name.c_str(),
                     channelList(t.channels).c_str(), t.notes, t.events);
    }
}

}  // namespace kw::host
