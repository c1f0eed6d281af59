// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_scale.h"

#include <gtest/gtest.h>

// Runs two pure functions over tables of cases: one reads a dpi out of X resource text, the other
// turns screen facts and a requested scale into a whole window scale. The tables are independent,
// and a failing row prints its own label.
TEST(WindowScale, XftDpiFromTheResources)
{
    struct Case {
        const char *resources;
        // 0 stands for no usable value: missing, not a number, negative, empty or null input.
        double dpi;
    };
    const Case cases[] = {
        {"Xft.dpi:\t192\n", 192},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t144.5\nXft.hinting:\t1\n", 144.5},
        {"Xft.dpi: 96", 96},            // the last line without its newline
        {"Xft.dpi:\t192  \n", 192},
        {"Xft.hinting:\t1\n", 0},
        {"Xft.dpi:\tlarge\n", 0},
        {"Xft.dpi:\t-96\n", 0},
        {"Xft.dpi:\t\n", 0},
        {"MyXft.dpi:\t192\n", 0},       // another resource's name ending the same way
        {"", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(xft_dpi_of(c.resources), c.dpi) << (c.resources ? c.resources : "(none)");
}

TEST(WindowScale, ChosenFromTheScreenAndNeverLargerThanIt)
{
    struct Case {
        const char *what;
        // In order: width and height in pixels, width in millimetres, Xft dpi; 0 means unknown.
        screen_facts screen;
        // 0 leaves the choice to the screen.
        int asked;
        int scale;
    };
    // The expected scales follow dpi / 96 rounded to nearest: 143.8 gives 1.498, so 1; 144 gives
    // 1.5, so 2.
    const Case cases[] = {
        {"nothing known", {}, 0, 1},
        {"96 dpi", {1920, 1080, 508, 0}, 0, 1},
        {"just under 144 dpi", {3000, 2000, 530, 0}, 0, 1},  // 143.8
        {"a 4K 27-inch screen, 163 dpi", {3840, 2160, 597, 0}, 0, 2},
        {"a 4K 15-inch screen, 282 dpi", {3840, 2160, 346, 0}, 0, 3},
        {"Xft.dpi wins over the size", {3840, 2160, 597, 96}, 0, 1},
        {"Xft.dpi 144", {3840, 2160, 597, 144}, 0, 2},
        {"Xft.dpi 192", {1920, 1200, 0, 192}, 0, 2},
        {"Xft.dpi 240", {3840, 2160, 0, 240}, 0, 3},
        {"Xft.dpi 288, but 3x does not fit", {1920, 1200, 0, 288}, 0, 2},
        {"asked for wins", {3840, 2160, 346, 240}, 1, 1},
        {"4 asked, fits", {3840, 2400, 0, 0}, 4, 4},
        {"4 asked on a 1920 x 1080 screen: 2 is 1100 high", {1920, 1080, 0, 0}, 4, 1},
        {"4 asked on 1920 x 1200", {1920, 1200, 0, 0}, 4, 2},
        {"2 asked on a screen too small for 1", {640, 480, 0, 0}, 2, 1},
        {"asked, screen not known", {}, 3, 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(window_scale(c.screen, c.asked), c.scale) << c.what;
}
