// SPDX-License-Identifier: GPL-3.0-or-later
#include "strip_markers.h"

namespace {

// The label's box: from two columns right of the line, one blank column each side of the text.
int label_left(const strip_marker &m)
{
    return m.column + 2;
}

// Counts 8 pixels a character: a label of three characters at column 100 gets a box from 102 to
// 127, its text in 103 to 126.
int label_right(const strip_marker &m)
{
    return m.column + 3 + 8 * static_cast<int>(m.label.size());
}

}  // namespace

void draw_markers(BITMAP *bmp, int x, int y, int w, int h, const std::vector<strip_marker> &markers, int left_x,
                  int right_x)
{
    if (markers.empty())
        return;
    int kept_left, kept_top, kept_right, kept_bottom;
    get_clip_rect(bmp, &kept_left, &kept_top, &kept_right, &kept_bottom);
    // Narrowed to the strip and the asked columns, so that a caller can repaint a single column,
    // as twirlix::move_head does where the play head was. The kept rectangle goes back at the end.
    set_clip_rect(bmp, left_x < x ? x : left_x, y, right_x > x + w - 1 ? x + w - 1 : right_x, y + h - 1);
    const int green = makecol(0, 128, 0);
    const int white = makecol(255, 255, 255);
    for (const strip_marker &m : markers) {
        if (m.column < 0 || m.column >= w)
            continue;
        vline(bmp, x + m.column, y, y + h - 1, green);
        rectfill(bmp, x + label_left(m), y, x + label_right(m), y + marker_label_rows - 1, white);
        textout_ex(bmp, font, m.label.c_str(), x + label_left(m) + 1, y + 1, green, -1);
    }
    set_clip_rect(bmp, kept_left, kept_top, kept_right, kept_bottom);
}

int marker_at(const std::vector<strip_marker> &markers, int column, int row)
{
    if (row < 0 || row >= marker_label_rows)
        return -1;
    // Searched from the last, since later markers are drawn over earlier ones: the first hit is
    // the one on top.
    for (int k = static_cast<int>(markers.size()) - 1; k >= 0; --k) {
        const strip_marker &m = markers[static_cast<std::size_t>(k)];
        // A label "12" at column 100 is hit from column 97 to 119.
        const int right = label_right(m) > m.column + marker_grip_columns ? label_right(m) : m.column + marker_grip_columns;
        if (column >= m.column - marker_grip_columns && column <= right)
            return k;
    }
    return -1;
}
