// SPDX-License-Identifier: GPL-3.0-or-later
#include "frames.h"

#include <cstdio>

// Formats frame counts as times and does the arithmetic of views. Zooming, scrolling and fitting
// each work out a first frame and a width, then leave it to view_from to hold both within the
// sample. Selections go from columns to frames, boundaries from frames to columns. No state is
// kept: views come in by value and new ones are returned.
std::string format_time(uint64_t frames, int rate_hz)
{
    if (rate_hz < 1)
        return "0:00.000";
    // Whole seconds and the remainder are scaled apart, so the full frame count is never
    // multiplied by 1000 before dividing. 46,305 frames at 44,100 Hz give 1000 + 2205 * 1000 /
    // 44100 = 1050.
    const uint64_t ms = frames / static_cast<uint64_t>(rate_hz) * 1000u +
                        frames % static_cast<uint64_t>(rate_hz) * 1000u / static_cast<uint64_t>(rate_hz);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u.%03u", static_cast<unsigned long long>(ms / 60000u),
                  static_cast<unsigned>(ms / 1000u % 60u), static_cast<unsigned>(ms % 1000u));
    return text;
}

int view_boundary_column(frame_range view, uint32_t frame)
{
    // Also keeps the subtraction below from wrapping and the division by w from meeting zero.
    if (frame <= view.first || view.frames() == 0)
        return 0;
    if (frame >= view.end)
        return view_columns;
    // The least c with floor(w * c / 700) >= d, that is w * c >= 700 * d.
    const uint64_t d = frame - view.first;
    const uint64_t w = view.frames();
    // Adding w - 1 rounds the division up. In a view of 1000 frames, d = 11 gives (7700 + 999) /
    // 1000 = 8.
    return static_cast<int>((d * view_columns + w - 1) / w);
}

frame_range view_selection(frame_range view, int start_col, int stop_col)
{
    auto column = [](int c) { return c < 0 ? 0 : (c > view_columns ? view_columns : c); };
    // Held before the frame arithmetic, which casts the column to unsigned and would turn a
    // negative one into a huge number.
    start_col = column(start_col);
    stop_col = column(stop_col);
    // A reversed selection becomes empty at its start; the ends are not swapped.
    if (stop_col < start_col)
        stop_col = start_col;
    return {even_frame(view_frame_at(view, start_col)), even_frame(view_frame_at(view, stop_col))};
}

frame_range view_from(uint32_t first, uint64_t width_frames, uint32_t len_frames)
{
    // The width must be held first: only then can len_frames - width not wrap.
    if (width_frames > len_frames)
        width_frames = len_frames;
    const uint32_t width = static_cast<uint32_t>(width_frames);
    if (first > len_frames - width)
        first = len_frames - width;
    return {first, first + width};
}

frame_range zoom_view(frame_range view, uint32_t len_frames, uint32_t frame, int column, bool in)
{
    const uint64_t narrowest = narrowest_view_frames(len_frames);
    // Doubled in 64 bits, since twice a long view can pass 32.
    uint64_t width = in ? view.frames() / 2 : uint64_t{view.frames()} * 2;
    if (width < narrowest)
        width = narrowest;
    if (width > len_frames)
        width = len_frames;
    if (column < 0)
        column = 0;
    if (column >= view_columns)
        column = view_columns - 1;
    // The new view's column `column` stands for first + floor(width * column / 700): `frame`.
    const uint64_t before = width * static_cast<uint64_t>(column) / view_columns;
    // A view of 1400 frames zoomed in at column 350 is 700 wide with 350 frames before the column,
    // so frame 1000 gives first 650.
    const uint32_t first = frame > before ? static_cast<uint32_t>(frame - before) : 0;
    return view_from(first, width, len_frames);
}

frame_range scroll_view(frame_range view, uint32_t len_frames, int tenths)
{
    uint64_t step = view.frames() / 10;
    if (step == 0)
        step = 1;
    // Signed, so that a move past the start shows as negative and is caught before the cast.
    const int64_t moved = static_cast<int64_t>(view.first) + static_cast<int64_t>(step) * tenths;
    const uint32_t first = moved < 0 ? 0 : (moved > int64_t{len_frames} ? len_frames : static_cast<uint32_t>(moved));
    return view_from(first, view.frames(), len_frames);
}

frame_range fit_view(frame_range frames, uint32_t len_frames)
{
    const uint64_t narrowest = narrowest_view_frames(len_frames);
    if (frames.frames() >= narrowest)
        return view_from(frames.first, frames.frames(), len_frames);
    const uint64_t middle = (uint64_t{frames.first} + frames.end) / 2;
    // Frames 1000 .. 1100 of a long sample have middle 1050 and give the view 700 .. 1400.
    const uint32_t first = middle > narrowest / 2 ? static_cast<uint32_t>(middle - narrowest / 2) : 0;
    return view_from(first, narrowest, len_frames);
}
