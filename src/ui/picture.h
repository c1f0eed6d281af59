// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform picture: both channels of a sample drawn into a bitmap, one column per view column.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "frames.h"
#include "sound_data.h"
#include "twist_plan.h"

// The background of both pictures, the classic and the peaks: makecol(180, 180, 255).
int picture_background();

// Redraws `bmp` (any size; 700 x 100 in the program) from `len_frames` frames of interleaved
// unsigned 16-bit `values` (left, right). Reads no value when len_frames is 0.
void draw_picture(BITMAP *bmp, const uint16_t *values, uint32_t len_frames);

// draw_picture of the frames `view` of `values` held in `form` (the whole sample's), each drawn
// column's frame read as picture_value gives it.
void draw_picture(BITMAP *bmp, value_form form, const void *values, frame_range view);

// draw_picture of the frames `view` with the frames `range` as the twist `plan` would make them
// (twist_part of each frame drawn), the values themselves unchanged: the strip while previewing.
void draw_preview_picture(BITMAP *bmp, value_form form, const void *values, frame_range view, frame_range range,
                          const twist_plan &plan);

// The index into the values of the left value that picture column `column` of `width` shows:
// 2 * floor(len_frames * column / width), formed in 64 bits so that no length wraps.
uint64_t picture_value_index(uint32_t len_frames, int column, int width);
