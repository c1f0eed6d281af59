// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters drawn into a bitmap from their state alone: a bar for each channel on a scale
// of dB of full scale from -60 at the bottom to 0 at the top, with a few scale marks at its left,
// the held peak as a line across the bar and its value under it, and the clip mark, a box at the
// top of the bar, red while lit.
#pragma once
#include <allegro.h>

#include <string>

#include "level_meter.h"

// The panel, in pixels: right of the stereo field panel, as high.
constexpr int meter_panel_w = 114;
constexpr int meter_panel_h = 201;

// Where each channel's parts lie in the panel (left then right): its clip mark on top, its bar
// under it, 3 rows a dB, and its held peak's value under the bar, right-aligned to the bar.
constexpr int meter_floor_dbfs = -60;
constexpr int meter_rows_per_db = 3;
constexpr int meter_bar_w = 37;
constexpr int meter_bar_x[2] = {30, 75};
constexpr int meter_clip_y = 0;
constexpr int meter_clip_h = 10;
constexpr int meter_bar_top_y = 12;
constexpr int meter_bar_rows = -meter_floor_dbfs * meter_rows_per_db;  // 180
constexpr int meter_bar_bottom_y = meter_bar_top_y + meter_bar_rows - 1;
constexpr int meter_text_y = meter_bar_bottom_y + 2;

// The marks of the scale, dB of full scale, each with its label at the left of the bars.
constexpr int meter_scale_dbfs[] = {0, -6, -12, -20, -30, -40, -50, -60};

// How many rows of a bar a level lights, from the bottom: 3 a dB above -60, rounded, none for
// -60 or less (or silence), all of them at 0 or more.
int meter_rows(double dbfs);

// The panel's row of the scale mark of `dbfs`: the top row of the level's bar, the one under the
// bar for the floor.
int meter_scale_y(int dbfs);

// The held peak's value as written under its bar: one decimal ("-6.0", "0.0"), a sign above 0
// ("+3.5"), "<-60" below the scale, "-inf" for silence, ">+99" beyond 99.9 dB.
std::string meter_peak_text(double dbfs);

// The channel whose clip mark holds the panel's pixel (x, y), or -1.
int meter_clip_at(int x, int y);

// The bars' colours: below -6 dB, and from there up; the clip mark's while lit.
int meter_low_colour();
int meter_high_colour();
int meter_clip_colour();

// Redraws the whole panel `bmp` (meter_panel_w x meter_panel_h) for `meters`: while measuring,
// each bar lit up to its level with its held peak's line and value; at rest the bars empty and
// no values, the clip marks as they are.
void draw_meters(BITMAP *bmp, const level_meters &meters);
