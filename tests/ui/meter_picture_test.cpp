// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters' picture: how far each bar is lit for a level, its colours, the held peak's
// line and value, the clip marks, the scale, and the panel at rest.
#include "meter_picture.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

// Checks the level meters by drawing them into memory bitmaps and reading the pixels back, next to
// direct checks of the functions that turn a level into rows, text or a scale position. Most tests
// build a level_meters state, pass it through drawn() and look at chosen pixels; read_bar()
// reduces one pixel column of a bar to a count of lit rows. Expected positions come from the same
// layout constants and from meter_rows(), whose own results are pinned to literal numbers in the
// first test. Allegro has to be set up before a bitmap is made or a colour computed, which drawn()
// sees to.
constexpr double silence = -std::numeric_limits<double>::infinity();

// Starts from the resting state, so whatever is not set here, the clip flags included, keeps its
// resting value; a test that wants a clip mark sets it afterwards.
level_meters measuring(double left, double left_held, double right, double right_held)
{
    level_meters m = resting_meters();
    m.channels[0].level_dbfs = left;
    m.channels[0].held_dbfs = left_held;
    m.channels[1].level_dbfs = right;
    m.channels[1].held_dbfs = right_held;
    m.measuring = true;
    return m;
}

bitmap_ptr drawn(const level_meters &m)
{
    ensure_allegro();
    bitmap_ptr bmp(create_bitmap(meter_panel_w, meter_panel_h));
    draw_meters(bmp.get(), m);
    return bmp;
}

// The rows of channel `c`'s bar lit in the bar's colours, counted up from its bottom row until
// the first that is not; and whether any row above those is lit.
struct bar_reading {
    int lit;
    bool lit_above;
};
// Counting stops at the first row in another colour, so a held peak's black line inside the lit
// part would cut the count short. Row bottom - lit is the one that ended the count, so the second
// loop stops just above it and finds lit rows separated from the bar by a gap.
bar_reading read_bar(BITMAP *bmp, int c, int x_in_bar)
{
    const int x = meter_bar_x[c] + x_in_bar;
    auto is_lit = [&](int y) {
        const int p = getpixel(bmp, x, y);
        return p == meter_low_colour() || p == meter_high_colour();
    };
    int lit = 0;
    while (lit < meter_bar_rows && is_lit(meter_bar_bottom_y - lit))
        ++lit;
    bool above = false;
    for (int y = meter_bar_top_y; y < meter_bar_bottom_y - lit; ++y)
        above = above || is_lit(y);
    return {lit, above};
}

struct rows_case {
    double dbfs;
    int rows;
};

TEST(MeterPicture, RowsLitForALevel)
{
    // The expected values follow three rows per dB above -60, rounded to the nearest row and kept
    // within 0 to 180: -30.2 gives 29.8 * 3 = 89.4, so 89; -59.9 gives 0.3, so 0; -59.8 gives 0.6,
    // so 1.
    const rows_case cases[] = {
        {0.0, 180},   {3.5, 180},   {-0.1, 180}, {-6.0, 162}, {-6.0206, 162}, {-12.0, 144}, {-30.0, 90},
        {-30.2, 89},  {-59.9, 0},   {-59.8, 1},  {-60.0, 0},  {-80.0, 0},     {silence, 0},
    };
    for (const rows_case &c : cases)
        EXPECT_EQ(meter_rows(c.dbfs), c.rows) << c.dbfs << " dBFS";
    // NaN compares false with every number, so limits on the range alone need not catch it; it has
    // to light nothing.
    EXPECT_EQ(meter_rows(std::nan("")), 0);
}

TEST(MeterPicture, BarsFollowTheirLevelsInTheirColours)
{
    const struct {
        double left, right;
    } cases[] = {{-30.0, -6.0}, {0.0, -60.0}, {-3.0, -45.0}, {-12.0, silence}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right << " dBFS");
        // Held peaks below the scale: no line over the bars.
        const bitmap_ptr bmp = drawn(measuring(c.left, -70, c.right, -70));
        const double levels[2] = {c.left, c.right};
        for (int ch = 0; ch < 2; ++ch) {
            for (int x_in_bar : {0, meter_bar_w / 2, meter_bar_w - 1}) {
                const bar_reading r = read_bar(bmp.get(), ch, x_in_bar);
                EXPECT_EQ(r.lit, meter_rows(levels[ch])) << "channel " << ch;
                EXPECT_FALSE(r.lit_above);
            }
            // Green below -6 dB, yellow from there up.
            const int x = meter_bar_x[ch] + 1;
            // With no rows lit, top_lit would fall one row below the bar and the bottom row would
            // not be in a bar colour.
            if (meter_rows(levels[ch]) == 0)
                continue;
            EXPECT_EQ(getpixel(bmp.get(), x, meter_bar_bottom_y), meter_low_colour());
            const int top_lit = meter_bar_bottom_y - meter_rows(levels[ch]) + 1;
            // The limit of -5 puts the -6.0 case on the green side: its 162 rows end right at the
            // -6 dB mark, so its top row is still green.
            EXPECT_EQ(getpixel(bmp.get(), x, top_lit), levels[ch] > -5.0 ? meter_high_colour() : meter_low_colour());
        }
    }
}

TEST(MeterPicture, HeldPeakLineAndValue)
{
    // The left peak is held well above its level, so its line stands clear of the lit rows, 162
    // against 90.
    const bitmap_ptr bmp = drawn(measuring(-30.0, -6.0, -30.0, -30.0));
    const int black = makecol(0, 0, 0);
    const int x = meter_bar_x[0] + meter_bar_w / 2;
    // The line: the held level's top row and the one under it, black; the row above it not.
    const int top = meter_bar_bottom_y - meter_rows(-6.0) + 1;
    EXPECT_EQ(getpixel(bmp.get(), x, top), black);
    EXPECT_EQ(getpixel(bmp.get(), x, top + 1), black);
    EXPECT_NE(getpixel(bmp.get(), x, top - 1), black);
    EXPECT_NE(getpixel(bmp.get(), x, top + 2), black);
    // The value under each bar, right-aligned to it.
    for (int ch = 0; ch < 2; ++ch) {
        const std::string text = ch == 0 ? "-6.0" : "-30.0";
        ensure_allegro();
        // The reference text is drawn with the same font and right edge, on white with a
        // transparent text background, so comparing pixels checks glyphs, colour and alignment
        // together.
        bitmap_ptr expected(create_bitmap(meter_bar_w + 4, 8));
        clear_to_color(expected.get(), makecol(255, 255, 255));
        textout_right_ex(expected.get(), font, text.c_str(), meter_bar_w, 0, black, -1);
        for (int y = 0; y < 8; ++y)
            for (int i = 0; i < meter_bar_w; ++i)
                ASSERT_EQ(getpixel(bmp.get(), meter_bar_x[ch] + i, meter_text_y + y), getpixel(expected.get(), i, y))
                    << "channel " << ch << " text " << text << " at " << i << ", " << y;
    }
}

TEST(MeterPicture, PeakTexts)
{
    // The edge cases: -0.01 rounds to zero and must lose its sign, -59.96 rounds to -60.0 while
    // -60.5 is already off the scale, and -12.25, a tie that binary holds exactly, goes to the
    // even digit, -12.2.
    const struct {
        double dbfs;
        const char *text;
    } cases[] = {
        {-6.0206, "-6.0"}, {-30.0, "-30.0"}, {-0.01, "0.0"},   {0.0, "0.0"},     {3.52, "+3.5"},
        {-59.96, "-60.0"}, {-60.5, "<-60"},  {silence, "-inf"}, {150.0, ">+99"}, {-12.25, "-12.2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(meter_peak_text(c.dbfs), c.text) << c.dbfs;
}

TEST(MeterPicture, ClipMarksLitAndFoundByTheirPixels)
{
    level_meters m = measuring(-1.0, 0.0, -20.0, -20.0);
    m.channels[0].clipped = true;
    const bitmap_ptr bmp = drawn(m);
    const int mid_y = meter_clip_y + meter_clip_h / 2;
    EXPECT_EQ(getpixel(bmp.get(), meter_bar_x[0] + meter_bar_w / 2, mid_y), meter_clip_colour());
    EXPECT_NE(getpixel(bmp.get(), meter_bar_x[1] + meter_bar_w / 2, mid_y), meter_clip_colour());
    // Each mark's box, and nothing around it.
    const struct {
        // A channel of -1 means the point is on no mark. The right and bottom edges are exclusive:
        // x + meter_bar_w is already outside.
        int x, y, channel;
    } spots[] = {
        {meter_bar_x[0], meter_clip_y, 0},
        {meter_bar_x[0] + meter_bar_w - 1, meter_clip_y + meter_clip_h - 1, 0},
        {meter_bar_x[1] + 3, mid_y, 1},
        {meter_bar_x[0] - 1, mid_y, -1},
        {meter_bar_x[0] + meter_bar_w, mid_y, -1},
        {meter_bar_x[1], meter_clip_y + meter_clip_h, -1},
        {meter_bar_x[1] + meter_bar_w / 2, meter_bar_top_y + 40, -1},
    };
    for (const auto &s : spots)
        EXPECT_EQ(meter_clip_at(s.x, s.y), s.channel) << s.x << ", " << s.y;
}

TEST(MeterPicture, AtRestTheBarsAreEmptyAndOnlyClipMarksShow)
{
    level_meters played = measuring(-3.0, -1.0, -3.0, 0.0);
    played.channels[1].clipped = true;
    const bitmap_ptr rest = drawn(rest_meters(played));
    const bitmap_ptr empty = drawn(resting_meters());
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(read_bar(rest.get(), ch, 2).lit, 0);
    int differing = 0;
    const int white = makecol(255, 255, 255);
    for (int y = 0; y < meter_panel_h; ++y)
        for (int x = 0; x < meter_panel_w; ++x) {
            const bool differs = getpixel(rest.get(), x, y) != getpixel(empty.get(), x, y);
            differing += differs;
            if (differs) {
                EXPECT_EQ(meter_clip_at(x, y), 1) << "only the right clip mark differs, not " << x << ", " << y;
            }
            if (y >= meter_text_y && x >= meter_bar_x[0]) {
                EXPECT_EQ(getpixel(rest.get(), x, y), white) << "no value written at rest, " << x << ", " << y;
            }
        }
    // Without a lower bound the test would also pass if the clip mark were lost at rest; the bound
    // leaves room for two rows' worth of pixels that look the same lit or not.
    EXPECT_GT(differing, meter_bar_w * (meter_clip_h - 2));
}

TEST(MeterPicture, ScaleMarksWithTheirLabels)
{
    const bitmap_ptr bmp = drawn(resting_meters());
    const int black = makecol(0, 0, 0);
    // A mark sits on the top row of a bar at that level, bottom - rows + 1: 90 rows at -30 give
    // bottom - 89, and no rows at -60 give the row just under the bar.
    EXPECT_EQ(meter_scale_y(0), meter_bar_top_y);
    EXPECT_EQ(meter_scale_y(-30), meter_bar_bottom_y - 89);
    EXPECT_EQ(meter_scale_y(-60), meter_bar_bottom_y + 1);
    for (int dbfs : meter_scale_dbfs) {
        const int y = meter_scale_y(dbfs);
        EXPECT_EQ(getpixel(bmp.get(), 26, y), black) << "the tick of " << dbfs;
        // The label's glyphs lie within the 8 rows about the tick, ending left of it.
        int inked = 0;
        // Stopping at x = 24 keeps the tick, read at x = 26, out of the count.
        for (int yy = y - 4; yy < y + 4; ++yy)
            for (int x = 0; x < 24; ++x)
                inked += getpixel(bmp.get(), x, yy) == black;
        EXPECT_GT(inked, 4) << "the label of " << dbfs;
    }
}

}  // namespace
