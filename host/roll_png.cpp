/*
 * Paints the roll into a block of RGB pixels in memory and has libpng compress it into a byte
 * vector. `rollToPng` owns the canvas, the row pointers and the output, and hands `encodePng` bare
 * pointers to them, so they are destroyed normally even when libpng jumps out on an error. The
 * compressed bytes come back through `appendBytes`.
 */
#include <png.h>

#include <algorithm>
#include <cstring>

#include "roll_writers.h"

namespace kw::host {

namespace {

// 5x7 glyphs for what the picture writes: measure numbers, key names
// ("C4", "C-1") and track numbers.  Each row is five bits, the top bit left.
struct Glyph {
    char c;
    uint8_t rows[7];
};
const Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

// Pixels are three bytes each, red first, row after row without padding; `encodePng` computes its
// row pointers from the same layout. Drawing outside the canvas is clipped.
class Canvas {
  public:
    // Widening before the multiplication keeps a large picture's size from overflowing int. 0xFF
    // in every byte makes the canvas start white.
    Canvas(int w, int h) : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h * 3, 0xFF) {}

    void fill(const RollBox &b) {
        int x0 = std::max(0, b.x), y0 = std::max(0, b.y);
        // The right and bottom edges are exclusive: on a canvas 100 wide, a box at x 95 with width
        // 10 paints columns 95 to 99. A box wholly outside leaves the loops empty.
        int x1 = std::min(w_, b.x + b.w), y1 = std::min(h_, b.y + b.h);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, b.rgb);
    }

    // Characters without a glyph are skipped with their width, so a track's
    // number stays readable when its name cannot be drawn.
    void text(int x, int y, const std::string &s, uint32_t rgb) {
        for (char c : s) {
            for (const Glyph &g : kGlyphs) {
                if (g.c != c) continue;
                for (int r = 0; r < 7; ++r)
                    for (int col = 0; col < 5; ++col)
                        if (g.rows[r] & (0x10 >> col)) put(x + col, y + r, rgb);
            }
            // Five columns of glyph and one blank, so the second character starts 6 pixels after
            // the first.
            x += 6;
        }
    }

    std::vector<uint8_t> &pixels() { return pixels_; }

  private:
    void put(int x, int y, uint32_t rgb) {
        // `text` does no clipping of its own and relies on this test.
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
        // On a canvas 100 wide, the pixel at x 3, y 2 starts at byte (200 + 3) * 3 = 609.
        size_t at = (static_cast<size_t>(y) * w_ + x) * 3;
        pixels_[at] = static_cast<uint8_t>(rgb >> 16);
        pixels_[at + 1] = static_cast<uint8_t>(rgb >> 8);
        pixels_[at + 2] = static_cast<uint8_t>(rgb);
    }
    int w_, h_;
    std::vector<uint8_t> pixels_;
};

// libpng calls this repeatedly with successive pieces of the file, so it must append; the io
// pointer is the vector given to png_set_write_fn.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Given a null flush function, libpng would fall back on its own, which expects a stdio file
// rather than a vector.
void noFlush(png_structp) {}

// Kept apart from any C++ object with a destructor: libpng reports errors by
// longjmp back into this frame.
bool encodePng(int w, int h, uint8_t *pixels, png_bytep *rows, std::vector<uint8_t> *out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in a libpng call below returns here a second time with a nonzero value. `png` and
    // `info` are not changed after this point, so they still hold what must be freed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, appendBytes, noFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The rows point into the canvas and are not copies, so the pixels must stay in place until
    // the image is written.
    for (int y = 0; y < h; ++y) rows[y] = pixels + static_cast<size_t>(y) * w * 3;
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> rollToPng(const Roll &roll, std::string &error) {
    std::vector<uint8_t> out;
    // A negative size would turn into a huge one when converted to unsigned below.
    if (roll.width <= 0 || roll.height <= 0) {
        error = "nothing to draw";
        return out;
    }
    Canvas canvas(roll.width, roll.height);
    for (const RollBox &b : roll.shading) canvas.fill(b);
    for (const RollBox &b : roll.measureLines) canvas.fill(b);
    for (const RollText &t : roll.labels) canvas.text(t.x, t.y, t.text, t.rgb);
    for (const RollNote &n : roll.notes) canvas.fill(n.box);
    for (const RollLegend &l : roll.legend) {
        canvas.fill(l.swatch);
        // Only the track number is drawn, since the glyphs lack the letters of the full label.
        canvas.text(l.textX, l.textY, std::to_string(l.track), 0x333333);
    }
    std::vector<png_bytep> rows(static_cast<size_t>(roll.height));
    if (!encodePng(roll.width, roll.height, canvas.pixels().data(), rows.data(), &out)) {
        error = "PNG encoding failed";
        // Drops what was written before the error, because an empty result is what tells the
        // caller of failure.
        out.clear();
    }
    return out;
}

}  // namespace kw::host
