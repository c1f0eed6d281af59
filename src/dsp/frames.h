// SPDX-License-Identifier: GPL-3.0-or-later
// Frame arithmetic shared by the view, the effect, playback and undo: the view scale, ranges of
// frames and times.
//
// The picture, the view and the position slider each span 700 columns, and view column c stands
// for sample frame floor(len_frames * c / width).
#pragma once
#include <cstdint>
#include <string>

constexpr int view_columns = 700;

// The frame that view column `column` stands for. Formed in 64 bits, so no length wraps.
inline uint32_t frame_at_column(uint32_t len_frames, int column, int width = view_columns)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(len_frames) * static_cast<uint64_t>(column) /
                                 static_cast<uint64_t>(width));
}

// The view column whose stretch of frames holds frame `frame`: the last column c with
// frame_at_column(len_frames, c) <= frame, 0 .. width - 1.
inline int column_at_frame(uint32_t len_frames, uint32_t frame, int width = view_columns)
{
    if (len_frames == 0)
        return 0;
    const uint64_t after = (static_cast<uint64_t>(frame) + 1) * static_cast<uint64_t>(width);
    const uint64_t column = (after + len_frames - 1) / len_frames - 1;
    return column >= static_cast<uint64_t>(width) ? width - 1 : static_cast<int>(column);
}

// A frame made even, as both ends of every selection are (the twist turns whole pairs of values
// in its vector kernels): rounded down.
inline uint32_t even_frame(uint32_t frame)
{
    return frame - frame % 2;
}

// A range of frames: the first and the one past the end.
struct frame_range {
    uint32_t first;
    uint32_t end;
    uint32_t frames() const { return end - first; }
};

// A view of the sample: the frames [first, end) spread over the view's 700 columns. Column c
// stands for frame first + floor((end - first) * c / 700), and column 700, the boundary past the
// last column, for end. The whole sample in view is the view scale above.
inline frame_range whole_view(uint32_t len_frames)
{
    return {0, len_frames};
}

// The frame that column `column` (0 .. 700) of `view` stands for.
inline uint32_t view_frame_at(frame_range view, int column)
{
    return view.first + frame_at_column(view.frames(), column);
}

// The column of `view` (0 .. 699) whose stretch holds `frame`, a frame inside the view.
inline int view_column_at(frame_range view, uint32_t frame)
{
    return column_at_frame(view.frames(), frame - view.first);
}

// The first column boundary (0 .. 700) of `view` at or after `frame`: 0 for a frame at or before
// the view's first, 700 for one at or past its end. Where a selection's end lies in a view.
int view_boundary_column(frame_range view, uint32_t frame);

// The frames a selection of columns start_col .. stop_col of `view` covers (the twist's range):
// both ends made even. Columns outside 0 .. 700 or out of order are pulled into that order.
frame_range view_selection(frame_range view, int start_col, int stop_col);

// The fewest frames a view of a sample of `len_frames` spans: one frame per column, or the whole
// of a shorter sample.
inline uint32_t narrowest_view_frames(uint32_t len_frames)
{
    return len_frames < view_columns ? len_frames : static_cast<uint32_t>(view_columns);
}

// The view twice as narrow (`in`) or twice as wide, no narrower than one frame per column and no
// wider than the sample, placed so that `frame` stays under column `column` (0 .. 699) as far as
// the sample's ends allow.
frame_range zoom_view(frame_range view, uint32_t len_frames, uint32_t frame, int column, bool in);

// The view moved by `tenths` tenths of its width (at least one frame each; negative: towards the
// start), stopping at the sample's ends.
frame_range scroll_view(frame_range view, uint32_t len_frames, int tenths);

// The view that shows `frames` across its whole width, widened about their middle to the
// narrowest view when they are fewer, and kept within the sample.
frame_range fit_view(frame_range frames, uint32_t len_frames);

// A view of `width_frames` frames (at most the sample) starting at `first`, moved back as far as
// needed to end within the sample.
frame_range view_from(uint32_t first, uint64_t width_frames, uint32_t len_frames);

// "m:ss.mmm" for a number of frames at `rate_hz` frames per second, rounded down to the
// millisecond, e.g. 46,305 frames at 44,100 Hz give "0:01.050".
std::string format_time(uint64_t frames, int rate_hz);
