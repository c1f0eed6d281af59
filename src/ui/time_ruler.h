// SPDX-License-Identifier: GPL-3.0-or-later
// The time ruler under the position slider: ticks across the view's columns at a spacing that
// reads, each labelled one with the time it stands for. The spacing is a pure function of the
// view and the rate; the drawing and the dialog row draw from it.
#pragma once
#include <allegro.h>

#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"

// The fewest view columns between two labelled ticks: room for the longest label ("10:00.000",
// 9 characters of 8 pixels) less its gap.
constexpr int ruler_label_columns = 80;

struct ruler_tick {
    int column;         // the view column (0 .. 699) whose stretch holds the tick's frame
    bool labelled;      // a labelled tick, or one of the short ones between
    std::string label;  // the time, for a labelled tick: "1:30", "0:04.5", "0:00.010"
};

struct ruler_marks {
    uint64_t step_ms = 0;        // between two labelled ticks
    uint64_t minor_step_ms = 0;  // between two ticks; step_ms when there are none between
    std::vector<ruler_tick> ticks;  // left to right
};

// The ticks of `view` at `rate_hz` frames a second: the smallest step of 1, 2 or 5 ms, ... 1, 2,
// 5, 10, 15 or 30 s, 1, 2, 5, 10, 15 or 30 min, 1 h ... that leaves ruler_label_columns between
// labels, a tick at each multiple of it in view and short ones between. A label says minutes and
// seconds, with tenths or milliseconds when the step needs them. None for an empty view or rate.
ruler_marks ruler_for_view(frame_range view, int rate_hz);

// Draws the ruler of `view` into `bmp` at x, y (column 0 at x), `w` x `h` pixels cleared to
// white first: a line along the top, each tick down from it (a labelled one the whole height,
// its label beside it at the bottom). Only the white box for an empty view or rate.
void draw_ruler(BITMAP *bmp, int x, int y, int w, int h, frame_range view, int rate_hz);

// Dialog procedure of the ruler's row: draws the ruler of the strip's view (dp3 is the
// strip_view).
int ruler_proc(int msg, DIALOG *d, int c);
