// kwhost undump IN.csv OUT.mid
#include <cstdio>
#include <cstdlib>

#include "commands.h"
#include "event_csv.h"
#include "song_file.h"

namespace kw::host {

int runUndump(const Args &args) {
    std::vector<std::string> files;
    for (const std::string &a : args) {
        if (isHelp(a)) {
            std::puts(
                "usage: kwhost undump IN.csv OUT.mid\n"
                "Builds a Standard MIDI File from the table that 'kwhost dump --csv' writes:\n"
                "the header, foreign chunks, events and track ends it lists (ms, musical\n"
                "and words are not read).  A malformed table is refused with its line\n"
                "number, and nothing is written.  OUT is written through a temporary\n"
                "file, so a failed write loses nothing.");
            return 0;
        }
        if (a.size() > 1 && a[0] == '-') return usageError("undump", "unknown option " + a);
        files.push_back(a);
    }
    if (files.size() != 2) return usageError("undump", "expects IN.csv and OUT.mid");
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readWholeFile(files[0], bytes, error)) return fail(files[0], error);
    CsvSong csv;
    if (!readSongCsv(std::string(bytes.begin(), bytes.end()), csv, error))
        return fail(files[0], error);
    bytes.clear();
    bytes.shrink_to_fit();

    uint8_t *image = nullptr;
    uint32_t length = MIDIUnparse(&csv.song, &image);
    if (!image) return fail(files[1], "cannot build the file: out of memory, or 4 GiB or more");
    std::vector<uint8_t> file = placeImageFacts(csv.song, image, length, csv.header, csv.ends);
    std::free(image);
    if (!writeWholeFile(files[1], file.data(), file.size(), error)) return fail(files[1], error);
    return 0;
}

}  // namespace kw::host
