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

// A range of frames: the first and the one past the end.
struct frame_range {
    uint32_t first;
    uint32_t end;
    uint32_t frames() const { return end - first; }
};

// "m:ss.mmm" for a number of frames at `rate_hz` frames per second, rounded down to the
// millisecond, e.g. 46,305 frames at 44,100 Hz give "0:01.050".
std::string format_time(uint64_t frames, int rate_hz);
