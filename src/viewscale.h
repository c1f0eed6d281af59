// The view scale: the picture, the view and the position slider each span 700 columns, and
// view column c stands for sample frame floor(len_frames * c / width).
#pragma once
#include <cstdint>

constexpr int view_columns = 700;

// The frame that view column `column` stands for. Formed in 64 bits, so no length wraps.
inline uint32_t frame_at_column(uint32_t len_frames, int column, int width = view_columns)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(len_frames) * static_cast<uint64_t>(column) /
                                 static_cast<uint64_t>(width));
}
