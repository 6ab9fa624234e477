// kwhost roll FILE -o OUT.svg|OUT.png
#include <algorithm>
#include <cstdio>

#include "command_common.h"
#include "commands.h"
#include "options.h"
#include "roll/roll_layout.h"
#include "roll/roll_writers.h"
#include "terminal/progress.h"

namespace kw::host {

namespace {

// Loads a song, lays its notes out as a roll and writes that as PNG or SVG, chosen by the output
// name. The name is checked before the song is loaded, so a wrong extension costs no work. When
// the picture goes to standard output, the format 2 note and the summary move to standard error to
// keep the SVG intact. Drawing and writing share one error text, which is reported after the
// progress display has ended.
bool endsWith(std::string s, const std::string &suffix) {
    // The string came by value, so only the copy is lowered; the suffix must already be in lower
    // case. The unsigned char parameter matters because tolower() is undefined for negative values
    // other than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    // The size test keeps the subtraction from wrapping on names shorter than the suffix.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char kHelp[] =
    "usage: kwhost roll FILE -o OUT.svg|OUT.png|-\n"
    "Draws a piano roll of the song: one bar per note, coloured by track, with\n"
    "measure lines and measure numbers (from 1) and a legend of the tracks.\n"
    "The picture's format follows the name given with -o (or --output); -o -\n"
    "writes the SVG to standard output (and the summary line to standard error).";

}  // namespace

int runRoll(const Args &args) {
    std::string input, output;
    OptionParser parser;
    parser.value(
        "output",
        [&](const std::string &v) -> std::string {
            output = v;
            return "";
        },
        'o', "needs a file name");
    Args files;
    if (int status = readCommandLine("roll", parser, args, files, kHelp); status >= 0)
        return status;
    if (files.size() > 1) return usageError("roll", "expects one FILE");
    if (!files.empty()) input = files[0];
    // Empty stands for not given, so an empty name on the command line is refused in the same way.
    if (input.empty() || output.empty()) return usageError("roll", "expects FILE and -o OUT");
    // "-": the SVG text on standard output.
    const bool toStdout = output == "-";
    // False for "-", which is why standard output gets SVG.
    bool png = endsWith(output, ".png");
    if (!png && !toStdout && !endsWith(output, ".svg"))
        return usageError("roll", "the output name must end in .svg or .png (or be - for SVG)");

    SongFile file;
    std::string error;
    Progress::begin(input);
    if (!file.load(input, error)) return fail(input, error);
    // Negative divisions are refused along with zero: in a MIDI file they count time in SMPTE
    // frames, not in ticks per quarter note, so there are no beats or measures to lay out.
    if (file.song().division <= 0)
        return fail(input, "the file has no usable division, so it has no musical time to draw");

    if (file.format() == 2)
        std::fprintf(toStdout ? stderr : stdout,
                     "%s: format 2: its tracks are drawn together, as format 1\n", input.c_str());
    Progress::stage("laying out the notes");
    Roll roll = layoutRoll(file, png ? 8000 : 20000);
    Progress::stage(png ? "drawing and compressing" : "drawing");
    bool ok;
    if (png) {
        std::vector<uint8_t> bytes = rollToPng(roll, error);
        // An empty result from rollToPng() means it failed; the write is then skipped, and error
        // is reported below.
        ok = !bytes.empty() && writeWholeFile(output, bytes.data(), bytes.size(), error);
    } else {
        std::string svg = rollToSvg(roll);
        ok = writeWholeFile(output, reinterpret_cast<const uint8_t *>(svg.data()), svg.size(),
                            error);
    }
    // Ends the display on success and failure alike, before either message is printed.
    Progress::end();
    if (!ok) return fail(output, error);
    std::fprintf(toStdout ? stderr : stdout, "%s: %zu notes, %zu measures, %dx%d pixels\n",
                 output.c_str(), roll.notes.size(), roll.measureLines.size(), roll.width,
                 roll.height);
    return 0;
}

}  // namespace kw::host
