// The piano roll of a song as plain shapes in pixels: one bar per note,
// coloured by track, measure lines and numbers from the musical times, key
// names at the left and a legend of the tracks.  The SVG and PNG writers draw
// the same shapes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "song/song_file.h"

namespace kw::host {

struct RollBox {
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t rgb = 0;
};

struct RollNote {
    RollBox box;
    int track = 0;
    unsigned channel = 0;  // 1-16
    unsigned key = 0;
    unsigned velocity = 0;
    uint32_t startTick = 0, endTick = 0;
    uint32_t startMusical = 0;
};

struct RollText {
    int x = 0, y = 0;  // top left corner of the text
    std::string text;  // printable ASCII only
    uint32_t rgb = 0;
};

struct RollLegend {
    RollBox swatch;
    int track = 0;
    std::string label;  // "track 1 Piano" (printable ASCII)
    int textX = 0, textY = 0;
};

struct Roll {
    int width = 0, height = 0;
    std::string title;
    std::vector<RollBox> shading;  // rows of the black keys, background
    std::vector<RollBox> measureLines;
    std::vector<RollNote> notes;
    std::vector<RollText> labels;  // measure numbers and key names
    std::vector<RollLegend> legend;
};

// `maxWidth` bounds the picture; long songs are drawn narrower per beat.
Roll layoutRoll(const SongFile &file, int maxWidth);

}  // namespace kw::host
