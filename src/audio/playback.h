// SPDX-License-Identifier: GPL-3.0-or-later
// Play/stop: the start frame under the position slider, the frames a play produces block by
// block in the form the sound device takes, and the control's two states.
#pragma once
#include <cstdint>
#include <vector>

#include "frames.h"
#include "sound_data.h"
#include "twist_plan.h"

// The frame that the position slider (0 .. 700, view columns) stands for.
uint32_t play_start_frame(int slider_columns, uint32_t len_frames);

// What a play produces: the frames of a sample from frames.first to frames.end, then, when it
// loops, the same frames again and again without a gap.
struct play_plan {
    frame_range frames;  // not empty
    bool loop;
};

// The sample frame that the play's frame `index` (0 for the first it produces) is. For a play
// that does not loop, `index` lies below frames.frames().
uint32_t frame_of_play(play_plan plan, uint64_t index);

// How the sound device takes a frame's two values, left then right: signed 16-bit, signed 32-bit
// (an integer of B bits in the top B bits) or float (full scale +-1).
enum class device_format { s16, s32, float32 };

// The format the data of `form` are sent in where the device takes it: their own precision, s16
// for 16-bit data, s32 for 24 or 32 integer bits, float32 for float. A device that takes only
// 16 bits gets s16 whatever the form.
device_format format_for(value_form form);
// Bytes of a frame in `format`: 4 for s16, else 8.
unsigned device_frame_bytes(device_format format);

// Writes `frames` frames of `values` (of `form`, holding the sample's frames from `first_frame` on)
// into `out` in `format` (s16 or format_for(form)), at the file's own level: in s16 the 16-bit
// values signed (the unsigned value less 32768), a wider form's being its dithered heard copy
// (listening_copy_part, dithered by each value's place in the sample); in s32 each integer of B
// bits times 2^(32 - B); in float32 the floats themselves.
void device_values(value_form form, const void *values, uint64_t first_frame, uint32_t frames, device_format format,
                   void *out);

// Writes the play's frames of `values` from frame `index` on into `out`, as the device takes
// them: device_values in `format`. Up to `count` frames, fewer where a play that does not loop
// ends; returns how many.
uint32_t fill_play_block(held_values values, play_plan plan, uint64_t index, void *out, uint32_t count,
                         device_format format = device_format::s16);

// What a preview plays: the loop of a range as the twist would make it, twisted block by block
// from the sample's own data, which stay as they are.
struct preview_source {
    value_form form;     // the data's precision
    const void *data;    // the whole sample's data at it
    frame_range frames;  // the range, not empty: the loop
};

// Writes the preview's frames from frame `index` of its loop on into `out`, as fill_play_block
// does: the range's frames twisted as `plan` says (twist_part), then sent as device_values sends
// them in `format`, so that each block is what the sample would hold and be heard as once
// twisted. `count` frames (the loop never ends); `scratch` holds the twisted values between the
// two steps.
void fill_preview_block(const preview_source &source, const twist_plan &plan, uint64_t index, void *out,
                        uint32_t count, std::vector<unsigned char> &scratch, device_format format = device_format::s16);

// What a press of the play/stop button does.
enum class press_action { none, start, stop };

struct play_press {
    bool playing;         // the state after the press
    press_action action;  // what to do with the voice
};

// A press with or without a sample loaded, from the idle (playing == false) or playing state.
play_press on_play_press(bool has_sample, bool playing);
