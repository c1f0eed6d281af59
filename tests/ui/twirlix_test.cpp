// SPDX-License-Identifier: GPL-3.0-or-later
// The strip's procedure and what it shares: turns of the wheel noted until the command loop
// takes them, the play head drawn over the picture and its band and taken away again, and the
// band over the whole view under which the picture's drawing shows.
#include "twirlix.h"

#include "allegro_env.h"
#include "band.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The strip's row as the dialog places it.
DIALOG strip_row()
{
    DIALOG d{};
    d.proc = twirlix::proc;
    d.x = 10;
    d.y = 10;
    d.w = 700;
    d.h = 100;
    return d;
}

}  // namespace

// Each turn is noted with the column under the pointer and whether Ctrl was held; turns of one
// kind add up, a turn of the other kind not yet taken gives way to the latest, and a turn taken
// is gone.
TEST(StripWheel, TurnsAddUpUntilTakenTheLatestKindWins)
{
    ensure_allegro();
    struct turn {
        int notches;
        bool ctrl;
        int pointer_x;
    };
    struct wheel_case {
        const char *what;
        std::vector<turn> turns;
        int notches;
        int column;
        bool zoom;
    };
    const wheel_case cases[] = {
        {"one scroll", {{2, false, 110}}, 2, 100, false},
        {"scrolls add up", {{2, false, 110}, {-3, false, 60}, {4, false, 300}}, 3, 290, false},
        {"zooms add up", {{1, true, 10}, {1, true, 709}}, 2, 699, true},
        {"a zoom after a scroll", {{2, false, 110}, {-1, true, 500}}, -1, 490, true},
        {"a scroll after a zoom", {{-1, true, 500}, {3, false, 20}}, 3, 10, false},
        {"left of the strip", {{1, false, 0}}, 1, 0, false},
        {"right of the strip", {{1, false, 900}}, 1, 699, false},
    };
    DIALOG d = strip_row();
    for (const wheel_case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(twirlix::wheel_turned());
        for (const turn &t : c.turns) {
            key_shifts = t.ctrl ? KB_CTRL_FLAG : 0;
            mouse_x = t.pointer_x;
            EXPECT_EQ(twirlix::proc(MSG_WHEEL, &d, t.notches), D_O_K) << "the dialog stays open";
            EXPECT_TRUE(twirlix::wheel_turned());
        }
        const twirlix::wheel_turn taken = twirlix::take_wheel();
        EXPECT_EQ(taken.notches, c.notches);
        EXPECT_EQ(taken.column, c.column);
        EXPECT_EQ(taken.zoom, c.zoom);
        EXPECT_FALSE(twirlix::wheel_turned());
        EXPECT_EQ(twirlix::take_wheel().notches, 0) << "a turn is taken once";
    }
    key_shifts = 0;
    mouse_x = 0;
}

// The strip draws its picture with the band over the selected columns; the play head is a black
// column, and the column it leaves gets its picture and band back, as does the last one when it
// is taken away. A head dropped is not drawn again with the strip.
TEST(StripHead, DrawnOverThePictureAndTheBandAndTakenAway)
{
    ensure_allegro();
    twirlix::make_picture(700, 100);
    ASSERT_NE(twirlix::bmp, nullptr);
    clear_to_color(twirlix::bmp, makecol(255, 255, 255));
    bitmap_ptr canvas(create_bitmap(720, 120));
    clear_to_color(canvas.get(), makecol(0, 255, 0));
    gui_set_screen(canvas.get());
    DIALOG d = strip_row();
    twirlix::select(100, 200);
    twirlix::drop_head();
    twirlix::proc(MSG_DRAW, &d, 0);
    const std::vector<int> picture = pixel_column(canvas.get(), 10 + 50);
    const std::vector<int> band = pixel_column(canvas.get(), 10 + 150);
    const int white = makecol(255, 255, 255);
    const int black = makecol(0, 0, 0);
    EXPECT_EQ(picture[50], white);
    EXPECT_NE(band[50], white) << "the band is blended over the selection";
    EXPECT_EQ(pixel_column(canvas.get(), 10 + 250), picture);
    EXPECT_EQ(getpixel(canvas.get(), 5, 50), makecol(0, 255, 0)) << "nothing drawn outside the strip";

    struct head_case {
        int column;    // where the head goes
        int left;      // the column it leaves
        bool in_band;  // whether that column lies within the band
    };
    const head_case heads[] = {{300, -1, false}, {150, 300, false}, {120, 150, true}, {-1, 120, true}};
    for (const head_case &h : heads) {
        SCOPED_TRACE(h.column);
        twirlix::move_head(&d, h.column);
        for (int y = 10; h.column >= 0 && y < 110; ++y)
            ASSERT_EQ(getpixel(canvas.get(), 10 + h.column, y), black) << y;
        if (h.left >= 0) {
            EXPECT_EQ(pixel_column(canvas.get(), 10 + h.left), h.in_band ? band : picture);
        }
    }

    twirlix::move_head(&d, 400);
    twirlix::drop_head();
    twirlix::proc(MSG_DRAW, &d, 0);
    EXPECT_EQ(pixel_column(canvas.get(), 10 + 400), picture) << "the strip drawn anew without the head";
    gui_set_screen(nullptr);
}

// A band over every column of the view (a selection the view was fitted to, or all of it) tints
// only the picture's background: its traces and the red of values beyond full scale show in
// their own colours over it, the background as a band over part of the view tints it; the
// column a play head leaves gets that back too. A band that leaves a column outside it blends
// every pixel it covers.
TEST(StripBand, OverTheWholeViewTheTracesShowOverIt)
{
    ensure_allegro();
    twirlix::make_picture(700, 100);
    ASSERT_NE(twirlix::bmp, nullptr);
    const int background = picture_background();
    const int trace = makecol(190, 128, 128);
    const int red = makecol(230, 40, 40);
    clear_to_color(twirlix::bmp, background);
    for (int x = 0; x < 700; ++x)
        vline(twirlix::bmp, x, 25 - x % 20, 25 + x % 20, x % 7 == 3 ? red : trace);
    bitmap_ptr canvas(create_bitmap(720, 120));
    gui_set_screen(canvas.get());
    DIALOG d = strip_row();
    twirlix::drop_head();

    // The tint of a band that leaves column 699 outside it, seen on the background at row 99.
    twirlix::select(0, 698);
    twirlix::proc(MSG_DRAW, &d, 0);
    const int tinted = getpixel(canvas.get(), 10 + 5, 10 + 99);
    ASSERT_NE(tinted, background);
    for (int x : {0, 3, 350, 698}) {
        for (int y = 0; y < 100; ++y)
            ASSERT_NE(getpixel(canvas.get(), 10 + x, 10 + y), getpixel(twirlix::bmp, x, y))
                << "part of the view: every pixel blended, column " << x << " row " << y;
    }
    EXPECT_EQ(getpixel(canvas.get(), 10 + 699, 10 + 30), getpixel(twirlix::bmp, 699, 30));

    struct band_case {
        const char *what;
        int start, stop;
    };
    const band_case wholes[] = {{"the view fitted", 0, 700}, {"the last column", 0, 699}};
    for (const band_case &c : wholes) {
        SCOPED_TRACE(c.what);
        twirlix::select(c.start, c.stop);
        twirlix::proc(MSG_DRAW, &d, 0);
        twirlix::move_head(&d, 350);
        twirlix::move_head(&d, 351);  // column 350 drawn again under the band
        int reds = 0;
        for (int x = 0; x < 700; ++x) {
            if (x == 351)
                continue;
            for (int y = 0; y < 100; ++y) {
                const int drawn = getpixel(twirlix::bmp, x, y);
                const int shown = getpixel(canvas.get(), 10 + x, 10 + y);
                ASSERT_EQ(shown, drawn == background ? tinted : drawn) << "column " << x << " row " << y;
                reds += shown == red;
            }
        }
        EXPECT_GT(reds, 0);
        twirlix::drop_head();
    }
    gui_set_screen(nullptr);
}

TEST(StripBand, CoversTheViewWhenItReachesBothEnds)
{
    struct cover_case {
        int first, last;
        bool whole;
    };
    const cover_case cases[] = {{0, 699, true}, {0, 700, true}, {-3, 710, true}, {1, 699, false},
                                {0, 698, false}, {0, 0, false}, {350, 350, false}};
    for (const cover_case &c : cases)
        EXPECT_EQ(band_covers_view(c.first, c.last, 700), c.whole) << c.first << ".." << c.last;
}
