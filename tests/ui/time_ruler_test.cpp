// SPDX-License-Identifier: GPL-3.0-or-later
// The time ruler: the step and the labels it chooses for views from a few milliseconds to an
// hour, where its ticks lie, and its drawing in a memory bitmap.
#include "time_ruler.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// One row of the table: a view, its rate and what ruler_for_view must choose for them. The view
// counts frames, its end excluded, so its length in time depends on rate_hz: 2205 frames at 44100
// Hz are 50 ms.
struct ruler_case {
    const char *name;
    frame_range view;
    int rate_hz;
    uint64_t step_ms;
    std::vector<std::string> labels;  // of the labelled ticks, left to right
};

// A mark at the very end of a view is not expected: three minutes stop at 2:30, not 3:00. A view
// that starts between marks begins with the next multiple of the step: from 65.3 s with a step of
// 2 s that is 1:06. Labels show tenths at a step of 500 ms and thousandths at 10 ms or less.
const ruler_case ruler_cases[] = {
    {"three minutes", {0, 180 * 44100}, 44100, 30000, {"0:00", "0:30", "1:00", "1:30", "2:00", "2:30"}},
    {"ten seconds", {0, 10 * 48000}, 48000, 2000, {"0:00", "0:02", "0:04", "0:06", "0:08"}},
    {"ten seconds from 1:05.3", {(65 * 1000 + 300) * 44, (75 * 1000 + 300) * 44}, 44000, 2000,
     {"1:06", "1:08", "1:10", "1:12", "1:14"}},
    {"two seconds", {0, 2 * 44100}, 44100, 500, {"0:00.0", "0:00.5", "0:01.0", "0:01.5"}},
    {"50 ms", {0, 2205}, 44100, 10, {"0:00.000", "0:00.010", "0:00.020", "0:00.030", "0:00.040"}},
    {"50 ms from 2 s", {88200, 88200 + 2205}, 44100, 10,
     {"0:02.000", "0:02.010", "0:02.020", "0:02.030", "0:02.040"}},
    {"an hour", {0, 3600u * 44100}, 44100, 600000, {"0:00", "10:00", "20:00", "30:00", "40:00", "50:00"}},
    {"700 frames at 384 kHz", {0, 700}, 384000, 1, {"0:00.000", "0:00.001"}},
};

class ruler_table : public ::testing::TestWithParam<ruler_case> {};

TEST_P(ruler_table, step_labels_and_columns)
{
    const ruler_case &c = GetParam();
    const ruler_marks marks = ruler_for_view(c.view, c.rate_hz);
    EXPECT_EQ(marks.step_ms, c.step_ms);
    std::vector<std::string> labels;
    // Starting one label's width left of the view lets a label at column 0 pass the gap check
    // below.
    int last_labelled = -ruler_label_columns;
    int last_column = -1;
    for (const ruler_tick &t : marks.ticks) {
        ASSERT_GE(t.column, 0);
        ASSERT_LT(t.column, view_columns);
        EXPECT_GT(t.column, last_column) << "ticks go left to right, one a column";
        last_column = t.column;
        if (!t.labelled) {
            EXPECT_TRUE(t.label.empty());
            continue;
        }
        EXPECT_GE(t.column - last_labelled, ruler_label_columns - 1) << t.label;
        last_labelled = t.column;
        labels.push_back(t.label);
    }
    EXPECT_EQ(labels, c.labels);
    // The short ticks lie between the labelled ones, each minor step.
    EXPECT_EQ(marks.step_ms % marks.minor_step_ms, 0u);
}

// The names given to googletest may hold only letters, digits and underscores, so "ten seconds
// from 1:05.3" becomes ten_seconds_from_1_05_3. Names in the table must still differ after that
// replacement.
INSTANTIATE_TEST_SUITE_P(views, ruler_table, ::testing::ValuesIn(ruler_cases),
                         [](const ::testing::TestParamInfo<ruler_case> &param_info) {
                             std::string name;
                             for (const char *p = param_info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(ruler, a_labelled_tick_lies_on_the_column_of_its_time)
{
    // Three minutes at 44.1 kHz: 0:30 is frame 1,323,000, column 1,323,000 * 700 / 7,938,000.
    const frame_range view{0, 180 * 44100};
    const ruler_marks marks = ruler_for_view(view, 44100);
    // The division gives about 116.67, so the expected column comes from view_column_at, which
    // settles the rounding. The first row of ruler_cases has this same view and requires both
    // labels.
    for (const ruler_tick &t : marks.ticks) {
        if (t.label == "0:30") {
            EXPECT_EQ(t.column, view_column_at(view, 30 * 44100));
        }
        if (t.label == "0:00") {
            EXPECT_EQ(t.column, 0);
        }
    }
    // A view from the middle of a tick's stretch puts no tick before its first frame.
    const frame_range later{30 * 44100 + 1, 40 * 44100};
    const ruler_marks from_later = ruler_for_view(later, 44100);
    // Stops here on an empty list, since front() needs an element. The mark for 0:30 would lie one
    // frame before this view.
    ASSERT_FALSE(from_later.ticks.empty());
    EXPECT_NE(from_later.ticks.front().label, "0:30");
}

TEST(ruler, nothing_for_an_empty_view_or_rate)
{
    EXPECT_TRUE(ruler_for_view({0, 0}, 44100).ticks.empty());
    EXPECT_TRUE(ruler_for_view({0, 44100}, 0).ticks.empty());
}

TEST(ruler, draws_its_ticks_and_labels_and_clears_its_box)
{
    ensure_allegro();
    bitmap_ptr bmp(create_bitmap(800, 16));
    clear_to_color(bmp.get(), makecol(10, 20, 30));
    const frame_range view{0, 180 * 44100};
    draw_ruler(bmp.get(), 10, 0, 780, 16, view, 44100);
    const int black = makecol(0, 0, 0);
    const int white = makecol(255, 255, 255);
    EXPECT_EQ(getpixel(bmp.get(), 5, 5), makecol(10, 20, 30)) << "left of its box: untouched";
    for (const ruler_tick &t : ruler_for_view(view, 44100).ticks) {
        // Row 2 is crossed by long and short ticks alike; only the labelled ones go down to row
        // 15.
        EXPECT_NE(getpixel(bmp.get(), 10 + t.column, 2), white) << t.column;
        if (t.labelled) {
            EXPECT_EQ(getpixel(bmp.get(), 10 + t.column, 15), black) << t.label;
            bool label_inked = false;
            // Characters are 8 pixels wide and start 3 columns right of the tick, so "0:30" is
            // searched over 32 columns. One black pixel is enough, whatever the shapes of the
            // font.
            for (int x = 0; x < 8 * static_cast<int>(t.label.size()); ++x)
                for (int y = 8; y < 16; ++y)
                    label_inked = label_inked || getpixel(bmp.get(), 10 + t.column + 3 + x, y) == black;
            EXPECT_TRUE(label_inked) << t.label;
        } else {
            EXPECT_EQ(getpixel(bmp.get(), 10 + t.column, 15), white);
        }
    }
    // Drawn over the earlier ruler on purpose: with no ticks to draw, the old ones must still
    // vanish, leaving columns 10 to 789 white.
    draw_ruler(bmp.get(), 10, 0, 780, 16, {0, 0}, 44100);
    for (int x = 10; x < 790; ++x)
        for (int y = 0; y < 16; ++y)
            ASSERT_EQ(getpixel(bmp.get(), x, y), white) << x << "," << y;
}

}  // namespace
