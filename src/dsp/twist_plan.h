// SPDX-License-Identifier: GPL-3.0-or-later
// A twist with its edges faded and its level kept under full scale (effect.h defines both), at
// the sample's own precision: worked out once for a range and its options, then carried out
// over the whole range in place, or over any part of it into a buffer of its own (the preview),
// the same values either way.
#pragma once
#include <cstdint>

#include "effect.h"
#include "frames.h"
#include "sound_data.h"

// The frames of each fade of a twist of `range_frames` frames at `rate_hz`:
// floor((fade_ms * rate_hz + 500) / 1000), at most floor(range_frames / 2).
uint32_t twist_fade_frames(int fade_ms, int rate_hz, uint32_t range_frames);

// Everything a twist's values depend on beyond the values themselves.
struct twist_plan {
    twist_options opt;
    uint32_t frames = 0;       // the range's length
    uint32_t fade_frames = 0;  // at each end
    float gain = 1.0f;         // the fitting gain; 1 without "keep under full scale"

    // The twist is the plain one of effect.h, which the vector kernels do alone.
    bool plain() const { return fade_frames == 0 && gain == 1.0f; }
};

// What a twist would do, before it is done.
struct twist_forecast {
    twist_plan plan;
    uint64_t clipped = 0;  // the values it holds at an end of the precision's range
    // The largest magnitude of a value before its rounding (x, g * x or m of effect.h), as a
    // fraction of full scale (2^15 at 16 bits, 2^(B-1) at B bits, 1 for floats); values that are
    // no finite number are passed over.
    double peak = 0;
};

// The forecast of a twist of `range` (non-empty, within the sample) of `values` (the whole
// sample's, of `form`) at `rate_hz` with `opt`: one pass over the range, on every core. Its
// clipped count is what twist_planned then returns.
twist_forecast forecast_twist(value_form form, const void *values, frame_range range, const twist_options &opt,
                              int rate_hz);

// The plan alone: without "keep under full scale" no pass over the values is needed.
twist_plan plan_twist(value_form form, const void *values, frame_range range, const twist_options &opt,
                      int rate_hz);

// Twists the range's steps step_begin .. step_end - 1 (0-based within the range) as `plan`
// says: `source` holds the frame of step step_begin and those after it as they are, and `out`
// (`source` itself, or a buffer of its own) receives them twisted, two values per frame of
// `form`. Returns the number of values held at an end.
uint64_t twist_part(value_form form, const twist_plan &plan, const void *source, uint64_t step_begin,
                    uint64_t step_end, void *out);

// The whole of `range` of `values` (the whole sample's) twisted in place as `plan` says, on
// every core, each block's values as they were first written to `old_values` (two per frame of
// the range; null: nowhere). The same values as twist_part over the range; returns its count.
uint64_t twist_planned(value_form form, void *values, frame_range range, const twist_plan &plan,
                       void *old_values);

// Twists the range's steps step_begin .. step_end - 1 (0-based within the range) of `values`,
// which holds the frame of step step_begin and those after it, in place as `plan` says, on every
// core: a stretch of the range in memory of its own, the rest of it elsewhere. The same values as
// twist_part over those steps; returns its count.
uint64_t twist_stretch(value_form form, const twist_plan &plan, void *values, uint64_t step_begin, uint64_t step_end);

// The plan of a twist of a range that is never in memory whole: plan_twist's, bit for bit, its
// fitting gain found from the range's steps a stretch at a time, in any order. Without keep
// under full scale it needs none of them.
class twist_plan_search {
public:
    // The twist of `range` (within a sample of `form` at `rate_hz`) with `opt`.
    twist_plan_search(value_form form, frame_range range, const twist_options &opt, int rate_hz);
    // Whether the gain needs the steps: take() is to see every one of them before plan().
    bool needs_values() const { return plan_.opt.fit; }
    // Takes steps step_begin .. step_end - 1 (0-based within the range), `values` holding the
    // frame of step step_begin and those after it, on every core.
    void take(const void *values, uint64_t step_begin, uint64_t step_end);
    // The plan, with the gain the steps taken give.
    twist_plan plan() const;

private:
    value_form form_;
    twist_plan plan_;
    // The largest and the most negative x (effect.h) of the steps taken, 0 among them.
    double highest_ = 0;
    double lowest_ = 0;
};

// What a twist did: the values it held at an end of the precision's range, and the gain keep
// under full scale scaled the twisted values by (1 without it).
struct twist_done {
    uint64_t clipped = 0;
    float gain = 1.0f;
};

// The twist of `range` of `values` (the whole sample's, of `form`) at `rate_hz` with `opt`,
// whatever the options: planned (plan_twist) and carried out in place on every core
// (twist_planned), each block's values as they were first written to `old_values` (two per
// frame of the range; null: nowhere).
twist_done twist_values(value_form form, void *values, frame_range range, const twist_options &opt, int rate_hz,
                        void *old_values);

