// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters' panel: blocks measured into its state and drawn into its bitmap, the clip
// marks kept at rest, and a press on a lit clip mark clearing that one alone.
#include "meter_panel.h"

#include "allegro_env.h"
#include "meter_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A block of 16-bit program values: the left channel at `left`, the right at `right` (signed).
std::vector<uint16_t> steady_block(int left, int right, uint32_t frames)
{
    std::vector<uint16_t> values;
    for (uint32_t f = 0; f < frames; ++f) {
        const int sign = f % 2 ? -1 : 1;
        values.push_back(static_cast<uint16_t>(32768 + sign * left));
        values.push_back(static_cast<uint16_t>(32768 + sign * right));
    }
    return values;
}

int pixel_at(const meter_panel &panel, int x, int y) { return getpixel(panel.bitmap(), x, y); }

TEST(MeterPanel, MeasuresDrawsRestsAndClearsAClickedClipMark)
{
    ensure_allegro();
    meter_panel panel;
    panel.create();
    const int mark_y = meter_clip_y + meter_clip_h / 2;
    const int mark_x[2] = {meter_bar_x[0] + meter_bar_w / 2, meter_bar_x[1] + meter_bar_w / 2};
    EXPECT_FALSE(panel.meters().measuring);

    // Left at full scale, right at half of it.
    std::vector<uint16_t> block = steady_block(32767, 16384, 64);
    block[2] = 0;  // -32768, the end of the range, in the left channel
    panel.measure(form_int16, block.data(), 64, 1000);
    EXPECT_TRUE(panel.meters().measuring);
    EXPECT_NEAR(panel.meters().channels[1].level_dbfs, -6.02, 0.01);
    EXPECT_EQ(pixel_at(panel, mark_x[0], mark_y), meter_clip_colour());
    EXPECT_NE(pixel_at(panel, mark_x[1], mark_y), meter_clip_colour());
    // The held peak's line over the top row of the right bar.
    const int right_top = meter_bar_bottom_y - meter_rows(panel.meters().channels[1].level_dbfs) + 1;
    EXPECT_EQ(pixel_at(panel, mark_x[1], right_top), makecol(0, 0, 0));
    EXPECT_EQ(pixel_at(panel, mark_x[1], right_top - 1), makecol(215, 215, 215)) << "the trough above it";

    // At rest the bars are empty, the lit mark stays.
    panel.rest();
    EXPECT_FALSE(panel.meters().measuring);
    EXPECT_TRUE(panel.meters().channels[0].clipped);
    EXPECT_EQ(pixel_at(panel, mark_x[0], mark_y), meter_clip_colour());
    EXPECT_NE(pixel_at(panel, mark_x[0], meter_bar_bottom_y), meter_low_colour());

    // A press beside the marks, or on the unlit one, changes nothing; on the lit one it clears it.
    EXPECT_FALSE(panel.clear_clip_at(meter_bar_x[0] - 2, mark_y));
    EXPECT_FALSE(panel.clear_clip_at(mark_x[0], meter_bar_top_y + 20));
    EXPECT_FALSE(panel.clear_clip_at(mark_x[1], mark_y));
    EXPECT_TRUE(panel.meters().channels[0].clipped);
    EXPECT_TRUE(panel.clear_clip_at(mark_x[0], mark_y));
    EXPECT_FALSE(panel.meters().channels[0].clipped);
    EXPECT_NE(pixel_at(panel, mark_x[0], mark_y), meter_clip_colour());
    EXPECT_FALSE(panel.clear_clip_at(mark_x[0], mark_y)) << "cleared already";
    panel.destroy();
    EXPECT_EQ(panel.bitmap(), nullptr);
}

}  // namespace
