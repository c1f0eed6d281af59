// SPDX-License-Identifier: GPL-3.0-or-later
// The markers over the strip: a thin line down the column of each one in view, its label in a
// small box at the top beside it, and which marker a press on a label takes.
#pragma once
#include <allegro.h>

#include <cstddef>
#include <string>
#include <vector>

// A marker in view, as the strip shows it.
struct strip_marker {
    int column;         // the view column (0 .. 699) whose stretch holds its frame
    std::string label;  // its name, or its number
    std::size_t cue;    // its cue point's index in the document's list
};

// The rows at the top of the strip that hold the labels, and how far beside a marker's line a
// press still takes it.
constexpr int marker_label_rows = 10;
constexpr int marker_grip_columns = 3;

// Draws `markers` over the strip at x, y of `w` x `h` pixels, only within the screen columns
// left_x .. right_x: each line the whole height, each label at the top right of its line in a
// white box, the later markers over the earlier ones.
void draw_markers(BITMAP *bmp, int x, int y, int w, int h, const std::vector<strip_marker> &markers, int left_x,
                  int right_x);

// The marker a press at strip pixel (column, row) takes: one whose label holds it, or whose line
// lies within marker_grip_columns of it, in the label rows; the topmost when several do. -1 for
// none.
int marker_at(const std::vector<strip_marker> &markers, int column, int row);
