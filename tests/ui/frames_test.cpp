// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames.h"

#include "effect.h"
#include "picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

TEST(FormatTime, MinutesSecondsMilliseconds)
{
    struct Case {
        uint64_t frames;
        int rate_hz;
        const char *text;
    };
    const Case cases[] = {
        {0, 44100, "0:00.000"},
        {44100, 44100, "0:01.000"},
        {46305, 44100, "0:01.050"},
        {44099, 44100, "0:00.999"},            // rounds down
        {65 * 44100 + 11025, 44100, "1:05.250"},
        {26'460'000, 44100, "10:00.000"},
        {3600ull * 48000, 48000, "60:00.000"},
        {4'294'967'295ull, 1, "71582788:15.000"},  // no overflow in the millisecond product
        {5, 8000, "0:00.000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(format_time(c.frames, c.rate_hz), c.text) << c.frames << " at " << c.rate_hz;
}

// The play head's column is the inverse of the view scale: the last column whose frame is at or
// before the frame heard. Checked against the scale itself for every frame of short samples and
// around the ends and 32-bit boundaries of long ones.
TEST(ColumnAtFrame, LastColumnWhoseFrameIsNotAfterIt)
{
    auto expected = [](uint32_t len, uint32_t frame) {
        int c = 0;
        while (c + 1 < view_columns && frame_at_column(len, c + 1) <= frame)
            ++c;
        return c;
    };
    for (uint32_t len : {1u, 7u, 699u, 700u, 701u, 1400u, 44'100u}) {
        for (uint32_t frame = 0; frame < len; ++frame)
            ASSERT_EQ(column_at_frame(len, frame), expected(len, frame)) << frame << " of " << len;
    }
    for (uint32_t len : {26'460'000u, 0x7FFF'FFFFu, 0xFFFF'FFFFu}) {
        for (uint32_t frame : {0u, 1u, len / 700 - 1, len / 700, len / 2, len - len / 700, len - 2, len - 1})
            EXPECT_EQ(column_at_frame(len, frame), expected(len, frame)) << frame << " of " << len;
    }
    EXPECT_EQ(column_at_frame(26'460'000u, 26'459'999u), 699);
    EXPECT_EQ(column_at_frame(0u, 0u), 0);
}

// The view: the frames [first, end) over 700 columns. Lengths of a few sizes: shorter than the
// view, one frame per column, a song, ten minutes, and the longest a sample can be.
const uint32_t view_lengths[] = {1u, 7u, 699u, 700u, 701u, 1403u, 10'584'000u, 26'460'000u, 0xFFFF'FFFFu};

// With the whole sample in view every column stands for the frame the picture draws in it, a
// drag's columns select exactly the twist's range of those columns, and a selection's ends map
// back to the dragged columns wherever the columns stand for frames of their own.
TEST(View, WholeViewIsTheViewScale)
{
    for (uint32_t len : view_lengths) {
        const frame_range whole = whole_view(len);
        for (int c = 0; c <= view_columns; ++c) {
            const uint64_t expected = uint64_t{len} * static_cast<uint64_t>(c) / view_columns;
            ASSERT_EQ(view_frame_at(whole, c), expected) << "column " << c << " of " << len;
            if (c < view_columns) {
                ASSERT_EQ(view_frame_at(whole, c), picture_value_index(len, c, view_columns) / 2);
            }
            if (len >= view_columns) {
                ASSERT_EQ(view_boundary_column(whole, view_frame_at(whole, c)), c) << c << " of " << len;
            }
        }
        for (int c : {0, 1, 2, 3, 350, 698, 699, 700}) {
            const frame_range twisted = twist_range(len, c, 700);
            const frame_range selected = view_selection(whole, c, 700);
            EXPECT_EQ(selected.first, twisted.first) << c << " of " << len;
            EXPECT_EQ(selected.end, twisted.end) << c << " of " << len;
        }
    }
}

// Zoomed: column c of a view of [a, b) stands for a + floor((b - a) * c / 700), the play head's
// column holds the frame heard, and a drag selects the frames under its columns, ends even.
TEST(View, ZoomedViewMapsItsOwnFrames)
{
    const frame_range v{1'000'001, 1'000'001 + 2'100};  // three frames per column
    EXPECT_EQ(view_frame_at(v, 0), 1'000'001u);
    EXPECT_EQ(view_frame_at(v, 1), 1'000'004u);
    EXPECT_EQ(view_frame_at(v, 700), v.end);
    EXPECT_EQ(view_column_at(v, 1'000'003u), 0);
    EXPECT_EQ(view_column_at(v, 1'000'004u), 1);
    EXPECT_EQ(view_column_at(v, v.end - 1), 699);
    const frame_range s = view_selection(v, 1, 3);  // frames 1000004 .. 1000010
    EXPECT_EQ(s.first, 1'000'004u);
    EXPECT_EQ(s.end, 1'000'010u);
    EXPECT_EQ(view_boundary_column(v, 0u), 0);
    EXPECT_EQ(view_boundary_column(v, 1'000'002u), 1);  // the next boundary at or after it
    EXPECT_EQ(view_boundary_column(v, v.end + 5), 700);
}

// Zooming in or out around a frame under a column keeps that frame under the same column, within
// one column, unless the sample's end stops the view; the view always stays within the sample and
// no narrower than one frame per column.
TEST(View, ZoomKeepsTheFrameUnderItsColumn)
{
    for (uint32_t len : {1403u, 10'584'000u, 0xFFFF'FFFFu}) {
        frame_range v = whole_view(len);
        for (int step = 0; step < 40; ++step) {
            const bool in = step < 30 ? step % 3 != 2 : false;
            const int column = (step * 137 + 11) % view_columns;
            const uint32_t frame = view_frame_at(v, column);
            const frame_range z = zoom_view(v, len, frame, column, in);
            SCOPED_TRACE("len " + std::to_string(len) + " step " + std::to_string(step));
            ASSERT_LE(z.first, z.end);
            ASSERT_LE(z.end, len);
            ASSERT_GE(z.frames(), narrowest_view_frames(len));
            const uint64_t want = in ? std::max<uint64_t>(v.frames() / 2, narrowest_view_frames(len))
                                     : std::min<uint64_t>(uint64_t{v.frames()} * 2, len);
            ASSERT_EQ(z.frames(), want);
            ASSERT_GE(frame, z.first);
            ASSERT_LT(frame, z.end);
            if (z.first > 0 && z.end < len) {
                ASSERT_LE(std::abs(view_column_at(z, frame) - column), 1);
            }
            v = z;
        }
    }
}

// The deepest zoom shows one frame per column and goes no deeper; a sample shorter than the view
// never zooms in; zooming out ends at the whole sample.
TEST(View, DeepestZoomAndWholeSample)
{
    const uint32_t len = 10'584'000u;
    frame_range v = whole_view(len);
    for (int i = 0; i < 40; ++i)
        v = zoom_view(v, len, 5'000'000u, 350, true);
    ASSERT_EQ(v.frames(), 700u);
    for (int c = 0; c < view_columns; ++c)
        ASSERT_EQ(view_frame_at(v, c), v.first + static_cast<uint32_t>(c));
    EXPECT_EQ(view_frame_at(v, 350), 5'000'000u);
    for (int i = 0; i < 40; ++i)
        v = zoom_view(v, len, 5'000'000u, 350, false);
    EXPECT_EQ(v.first, 0u);
    EXPECT_EQ(v.end, len);

    const frame_range short_whole = whole_view(300);
    const frame_range z = zoom_view(short_whole, 300, 150, 350, true);
    EXPECT_EQ(z.first, 0u);
    EXPECT_EQ(z.end, 300u);
}

// Scrolling moves a tenth of the width and stops at both ends with the width kept.
TEST(View, ScrollClampsAtBothEnds)
{
    const uint32_t len = 1'000'000u;
    const frame_range v{500'000, 600'000};
    EXPECT_EQ(scroll_view(v, len, 1).first, 510'000u);
    EXPECT_EQ(scroll_view(v, len, -1).first, 490'000u);
    const frame_range left = scroll_view(v, len, -60);
    EXPECT_EQ(left.first, 0u);
    EXPECT_EQ(left.end, 100'000u);
    const frame_range right = scroll_view(v, len, 60);
    EXPECT_EQ(right.first, 900'000u);
    EXPECT_EQ(right.end, len);
    const frame_range narrow{0, 700};  // a tenth of 700 frames is 70
    EXPECT_EQ(scroll_view(narrow, len, 1).first, 70u);
    const frame_range whole = whole_view(len);
    EXPECT_EQ(scroll_view(whole, len, 3).first, 0u);
    EXPECT_EQ(scroll_view(whole, len, 3).end, len);
    const frame_range top{0xFFFF'FFFFu - 1'000, 0xFFFF'FFFFu};
    EXPECT_EQ(scroll_view(top, 0xFFFF'FFFFu, 5).end, 0xFFFF'FFFFu);
}

// Fitting the view to a selection shows exactly its frames, or the narrowest view about its
// middle when it has fewer frames than columns, never past the sample's ends.
TEST(View, FitShowsTheSelection)
{
    struct Case {
        frame_range frames;
        uint32_t len;
        frame_range view;
    };
    const Case cases[] = {
        {{1'000, 50'000}, 1'000'000, {1'000, 50'000}},
        {{1'000, 1'100}, 1'000'000, {700, 1'400}},
        {{0, 10}, 1'000'000, {0, 700}},
        {{999'990, 1'000'000}, 1'000'000, {999'300, 1'000'000}},
        {{10, 20}, 300, {0, 300}},
    };
    for (const Case &c : cases) {
        const frame_range v = fit_view(c.frames, c.len);
        EXPECT_EQ(v.first, c.view.first) << c.frames.first << ".." << c.frames.end;
        EXPECT_EQ(v.end, c.view.end) << c.frames.first << ".." << c.frames.end;
    }
}
