// kwhost undump IN.csv OUT.mid
#include <cstdio>
#include <cstdlib>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "song/event_csv.h"
#include "song/song_file.h"

namespace kw::host {

// Builds a MIDI file from a CSV table in steps that each depend on the one before: read the text,
// parse it into a song, unparse that into an image, then apply the table's header and track ends
// to it. The output is written last, so a failure in an earlier step leaves it untouched.
int runUndump(const Args &args) {
    static const char kHelp[] =
        "usage: kwhost undump IN.csv OUT.mid\n"
        "Builds a Standard MIDI File from the table that 'kwhost dump --csv' writes:\n"
        "the header, foreign chunks, events and track ends it lists (ms, musical\n"
        "and words are not read).  A malformed table is refused with its line\n"
        "number, and nothing is written.  OUT is written through a temporary\n"
        "file, so a failed write loses nothing.  IN '-' is standard input, OUT '-'\n"
        "standard output.";
    Args files;
    if (int status = readCommandLine("undump", OptionParser(), args, files, kHelp); status >= 0)
        return status;
    if (files.size() != 2) return usageError("undump", "expects IN.csv and OUT.mid");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(files[0], bytes, error)) return fail(files[0], error);
    CsvSong csv;
    // The parser gets a string copy of the bytes, so the buffer is not needed after this call.
    if (!readSongCsv(std::string(bytes.begin(), bytes.end()), csv, error))
        return fail(files[0], error);
    // clear() keeps the capacity; shrink_to_fit() asks for the memory back before the image is
    // built.
    bytes.clear();
    bytes.shrink_to_fit();

    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&csv.song, &image);
    if (!image) return fail(files[1], "cannot build the file: out of memory, or 4 GiB or more");
    // The result is a vector of its own, so the image can be freed before the file is written.
    std::vector<uint8_t> file = placeImageFacts(csv.song, image, length, csv.header, csv.ends);
    std::free(image);
    if (!writeWholeFile(files[1], file.data(), file.size(), error)) return fail(files[1], error);
    return 0;
}

}  // namespace kw::host
