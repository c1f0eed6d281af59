// Play/stop: the start frame under the position slider, the frames a play produces block by
// block, and the control's two states.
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

// Writes the play's frames from frame `index` on into `out`, as the device takes them: signed
// 16-bit values, left and right, at the file's own level (the sample's unsigned value less
// 32768). Up to `count` frames, fewer where a play that does not loop ends; returns how many.
uint32_t fill_play_block(const uint16_t *values, play_plan plan, uint64_t index, int16_t *out, uint32_t count);

// What a preview plays: the loop of a range as the twist would make it, twisted block by block
// from the sample's own data, which stay as they are.
struct preview_source {
    value_form form;     // the data's precision
    const void *data;    // the whole sample's data at it
    frame_range frames;  // the range, not empty: the loop
};

// Writes the preview's frames from frame `index` of its loop on into `out`, as fill_play_block
// does: the range's frames twisted as `plan` says (twist_part), and for wider data their 16-bit
// heard copy (listening_copy_part, dithered by each frame's place), so that each block is what
// the sample would hold and be heard as once twisted. `count` frames (the loop never ends);
// `scratch` holds the twisted values between the two steps.
void fill_preview_block(const preview_source &source, const twist_plan &plan, uint64_t index, int16_t *out,
                        uint32_t count, std::vector<unsigned char> &scratch);

// What a press of the play/stop button does.
enum class press_action { none, start, stop };

struct play_press {
    bool playing;         // the state after the press
    press_action action;  // what to do with the voice
};

// A press with or without a sample loaded, from the idle (playing == false) or playing state.
play_press on_play_press(bool has_sample, bool playing);
