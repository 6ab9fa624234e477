// The PNG roll draws what the SVG roll writes: its legend names each track
// ("track 1 Piano"), not only its number.
#include <gtest/gtest.h>
#include <png.h>

#include "paths.h"
#include "roll/roll_layout.h"
#include "roll/roll_writers.h"

using namespace kw::host;

namespace {

TEST(RollPng, LegendShowsTheTrackNamesAsTheSvgDoes) {
    SongFile file;
    std::string error;
    ASSERT_TRUE(file.load(kw::test::kDemoSong, error)) << error;
    Roll roll = layoutRoll(file, 8000);
    std::vector<uint8_t> bytes = rollToPng(roll, error);
    ASSERT_FALSE(bytes.empty()) << error;

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    ASSERT_EQ(static_cast<int>(image.width), roll.width);

    // Ink of the legend's text colour in each character cell of a label.
    auto inkIn = [&](const RollLegend &l, size_t cell) {
        int ink = 0;
        for (int y = l.textY; y < l.textY + 7; ++y)
            for (int x = l.textX + 6 * static_cast<int>(cell);
                 x < l.textX + 6 * static_cast<int>(cell) + 5; ++x) {
                const uint8_t *p = &pixels[(static_cast<size_t>(y) * image.width + x) * 3];
                ink += p[0] == 0x33 && p[1] == 0x33 && p[2] == 0x33;
            }
        return ink;
    };
    ASSERT_FALSE(roll.legend.empty());
    const RollLegend &piano = roll.legend[0];
    ASSERT_EQ(piano.label, "track 1 Piano");
    for (size_t cell = 0; cell < piano.label.size(); ++cell)
        EXPECT_EQ(inkIn(piano, cell) > 0, piano.label[cell] != ' ')
            << "'" << piano.label[cell] << "' of " << piano.label;
}

}  // namespace
