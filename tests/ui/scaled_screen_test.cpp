// SPDX-License-Identifier: GPL-3.0-or-later
// The window drawn larger: which rectangles changed, and each pixel copied as a k x k block.
#include "scaled_screen.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using bitmap = bitmap_ptr;

bitmap blank(int w, int h, int colour)
{
    // Allegro's create_bitmap leaves the pixels undefined, so the fill gives every later
    // comparison a known start.
    bitmap b(create_bitmap(w, h));
    clear_to_color(b.get(), colour);
    return b;
}

}  // namespace

TEST(ScaledScreen, ChangedRectanglesHoldEveryChangeAndNothingElse)
{
    // Has to come first: makecol and create_bitmap both depend on Allegro's colour setup.
    ensure_allegro();
    const int white = makecol(255, 255, 255);
    struct Case {
        const char *what;
        std::vector<pixel_rect> drawn;     // filled black on `now`
        std::vector<pixel_rect> expected;
    };
    // Changed rows that follow on without a gap share one rectangle, as wide as all their changes
    // together. In "two apart in one run of rows" the squares cover rows 3..4 and 4..6, so the
    // result is rows 3..6 and columns 2..32, {2, 3, 31, 4}. An unchanged row between changes
    // starts a new rectangle, and the list runs from top to bottom.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"one pixel", {{5, 7, 1, 1}}, {{5, 7, 1, 1}}},
        {"the corners", {{0, 0, 1, 1}, {39, 29, 1, 1}}, {{0, 0, 1, 1}, {39, 29, 1, 1}}},
        {"two apart in one run of rows", {{2, 3, 2, 2}, {30, 4, 3, 3}}, {{2, 3, 31, 4}}},
        {"two runs of rows", {{2, 3, 2, 2}, {10, 20, 5, 1}}, {{2, 3, 2, 2}, {10, 20, 5, 1}}},
        {"the whole", {{0, 0, 40, 30}}, {{0, 0, 40, 30}}},
        {"a column, as the play head draws it", {{17, 0, 1, 30}}, {{17, 0, 1, 30}}},
    };
    for (const Case &c : cases) {
        bitmap shown = blank(40, 30, white);
        bitmap now = blank(40, 30, white);
        // rectfill includes both corners, hence the - 1: a 1 x 1 rectangle fills a single pixel.
        for (const pixel_rect &r : c.drawn)
            rectfill(now.get(), r.x, r.y, r.x + r.w - 1, r.y + r.h - 1, makecol(0, 0, 0));
        const std::vector<pixel_rect> got = changed_rects(now.get(), shown.get());
        // Stops here on a differing count, so the loop below cannot index past the end of
        // expected.
        ASSERT_EQ(got.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, c.expected[i].x) << c.what;
            EXPECT_EQ(got[i].y, c.expected[i].y) << c.what;
            EXPECT_EQ(got[i].w, c.expected[i].w) << c.what;
            EXPECT_EQ(got[i].h, c.expected[i].h) << c.what;
        }
    }
}

TEST(ScaledScreen, EachPixelBecomesABlock)
{
    ensure_allegro();
    bitmap src = blank(9, 7, makecol(0, 0, 0));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            putpixel(src.get(), x, y, makecol(10 * x, 20 * y, x * y));
    // Off the origin and not square, so a dropped offset or swapped sides would show.
    const pixel_rect r{2, 1, 5, 4};
    for (int k : {1, 2, 3, 4}) {
        // The 3 spare pixels right and below keep their fill colour unless scale_rect writes past
        // its k * w by k * h area.
        bitmap dst = blank(k * r.w + 3, k * r.h + 3, makecol(1, 2, 3));
        scale_rect(src.get(), r, dst.get(), k);
        for (int y = 0; y < dst->h; ++y)
            for (int x = 0; x < dst->w; ++x) {
                const bool inside = x < k * r.w && y < k * r.h;
                // Integer division maps a block back to its source pixel: with k = 3, (7, 4) reads
                // (2 + 2, 1 + 1) = (4, 2).
                const int expected = inside ? getpixel(src.get(), r.x + x / k, r.y + y / k) : makecol(1, 2, 3);
                ASSERT_EQ(getpixel(dst.get(), x, y), expected) << "k " << k << " at " << x << ", " << y;
            }
    }
}
