// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field panel drawn into a bitmap from the values alone.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "stereo_field.h"

// Redraws the panel `bmp` (field_panel_w x field_panel_h) for `frames` of `values` as they are
// heard in 16 bits (a wider form's dithered copy, made for the frames drawn): the
// goniometer with its frame, axes and the labels "L" and "R", one point per drawn frame (a pixel
// that many frames fall on is brighter), the correlation bar from -1 to +1 and the two texts.
// Reads no value when the range is empty. Returns how many frames it drew as points. With
// `floats` (a float sample's own values) the peaks come from those, so that a peak beyond full
// scale shows.
uint32_t draw_field(BITMAP *bmp, held_values values, frame_range frames, const float *floats = nullptr);
