// SPDX-License-Identifier: GPL-3.0-or-later
// The selection band: the translucent band the strip draws over the selected columns of its
// picture.
#pragma once
#include <allegro.h>

// Draws the band over the columns left_column..right_column (clipped to the picture's own
// columns) of `picture`, which `target` shows with its top left corner at (x, y): a rectangle of
// makecol(128, 128, 190) over the picture's whole height, blended with the library's luminance
// blender (set_luminance_blender(128, 128, 128, 128)), each pixel of the band made about half
// way to a grey. When `whole`, the band covering every column of the view (a selection the view
// was fitted to, or all of it), the picture's drawing, each of its pixels that is not the
// background (picture_background), is put back over the band: only the background is tinted,
// so that the traces and the red of values beyond full scale keep their colours.
// The drawing mode is solid again afterwards.
void draw_band(BITMAP *target, BITMAP *picture, int x, int y, int left_column, int right_column, bool whole);

// Whether a band over view columns first_column..last_column covers all `columns` of the view.
bool band_covers_view(int first_column, int last_column, int columns);
