// SPDX-License-Identifier: GPL-3.0-or-later
// The markers over the strip: which marker a press takes (its label, or near its line, in the
// label rows; the topmost of two), and their drawing within the columns asked for.
#include "strip_markers.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

const std::vector<strip_marker> two = {{100, "Verse", 0}, {300, "7", 1}};

struct press_case {
    const char *name;
    int column, row;
    int expected;
};

const press_case press_cases[] = {
    {"on the first label", 110, 4, 0},
    {"the label's last column", 100 + 3 + 8 * 5, 4, 0},
    {"past the label", 100 + 4 + 8 * 5, 4, -1},
    {"3 columns left of the line", 97, 0, 0},
    {"4 columns left of the line", 96, 0, -1},
    {"on the line under the labels", 100, 10, -1},
    {"3 right of a short label's line", 303, 9, 1},
    {"above the strip", 110, -1, -1},
    {"between the markers", 200, 4, -1},
};

TEST(StripMarkers, APressTakesTheMarkerOfItsLabel)
{
    for (const press_case &c : press_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(marker_at(two, c.column, c.row), c.expected);
    }
    // Two labels over each other: the later one, drawn on top, is taken.
    const std::vector<strip_marker> close = {{100, "first", 0}, {104, "second", 1}};
    EXPECT_EQ(marker_at(close, 106, 4), 1);
    EXPECT_EQ(marker_at(close, 98, 4), 0);
    EXPECT_EQ(marker_at({}, 100, 4), -1);
}

TEST(StripMarkers, DrawsLinesAndLabelsWithinTheColumnsAsked)
{
    ensure_allegro();
    const int grey = makecol(90, 90, 90);
    bitmap_ptr bmp(create_bitmap(720, 120));
    clear_to_color(bmp.get(), grey);
    draw_markers(bmp.get(), 10, 10, 700, 100, two, 10, 250);
    const int green = makecol(0, 128, 0);
    const int white = makecol(255, 255, 255);
    for (int y = 10; y < 110; ++y)
        ASSERT_EQ(getpixel(bmp.get(), 110, y), green) << y;
    EXPECT_EQ(getpixel(bmp.get(), 110, 9), grey) << "nothing above the strip";
    EXPECT_EQ(getpixel(bmp.get(), 112, 10), white) << "the label's box";
    bool inked = false;
    for (int x = 113; x < 113 + 8 * 5; ++x)
        for (int y = 11; y < 19; ++y)
            inked = inked || getpixel(bmp.get(), x, y) == green;
    EXPECT_TRUE(inked);
    EXPECT_EQ(getpixel(bmp.get(), 112, 20), grey) << "under the label rows";
    EXPECT_EQ(getpixel(bmp.get(), 310, 50), grey) << "right of the columns asked";
    // The clipping is the caller's again after drawing.
    putpixel(bmp.get(), 715, 115, white);
    EXPECT_EQ(getpixel(bmp.get(), 715, 115), white);
}

}  // namespace
