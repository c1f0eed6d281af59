// SPDX-License-Identifier: GPL-3.0-or-later
// The peaks picture: the per-column peaks of a view drawn into a bitmap.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "peaks.h"
#include "twist_plan.h"

// Redraws `bmp` (700 x 100 in the program) with the peaks of `view` over bmp->w columns, one
// column of pixels per column of frames (column_frames(view, x, bmp->w)). With h = bmp->h:
//   - the background is makecol(180, 180, 255);
//   - the left channel's base row is h / 4, the right's 3 * h / 4;
//   - full scale is q = h / 4 rows (truncated; 25 in the program): a signed value s
//     (value - 32768) lies deflection(s) = (q * s) / 32768 rows above the base, truncated toward
//     zero: row base - deflection(s). +32767 lies q - 1 rows above the base and -32768 q rows
//     below it: full scale fills the channel's half of the height (rows 1 .. 50 of the left
//     channel in the program, about its base row 25);
//   - each channel draws the rows from base - deflection(highest) down to
//     base - deflection(lowest), both included, in makecol(190, 128, 128) (left) or
//     makecol(128, 190, 128) (right);
//   - over that, the rows base - r .. base + r that are within it, with r = (q * rms) / 32768
//     truncated (the same scale), in makecol(140, 70, 70) (left) or makecol(70, 140, 70) (right);
//   - rows outside the bitmap are not drawn; the left channel is drawn before the right.
//   - with `floats` (the floats of a float sample, whose blocks were marked with mark_overs), a
//     channel whose column holds a value beyond full scale draws its line in
//     makecol(230, 40, 40) instead: the peak passes 0 dB there;
// With no sample (`values` null or `view` empty) only the background. The values are read as
// they are heard in 16 bits: a wider form's dithered copy, made for the frames read.
void draw_peaks_picture(BITMAP *bmp, held_values values, const peak_blocks &blocks, frame_range view,
                        const float *floats = nullptr);

// draw_peaks_picture while previewing: the frames `range` drawn as the twist `plan` would make
// them of the sample's `values`, their 16-bit heard copy summarised as it is made, the sample
// itself unchanged; what a draw_peaks_picture of the twisted sample would draw.
void draw_preview_peaks_picture(BITMAP *bmp, held_values values, const peak_blocks &blocks, frame_range view,
                                const float *floats, frame_range range, const twist_plan &plan);
