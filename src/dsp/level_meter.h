// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters' measure: each channel's peak over a block of values as they are heard, in dB
// of full scale, the highest peak held for a while, and a clip mark that stays until cleared.
// Numbers in, numbers out: the time comes in with each block.
#pragma once
#include <cstdint>

#include "sound_data.h"

// How long a held peak stays before it falls back to the level of the block then heard.
constexpr int64_t meter_hold_ms = 1500;

// One channel's meter. Levels are dB of full scale (0 at full scale; -infinity for silence).
struct meter_channel {
    double level_dbfs;     // the peak of the latest block
    double held_dbfs;      // the highest peak of the blocks since held_at_ms
    int64_t held_at_ms;    // when the held peak was taken
    bool clipped;          // a value at or beyond full scale came since the mark was cleared
};

// Both channels' meters, left then right. `measuring` while blocks come in (a play); at rest the
// levels and held peaks say nothing and only the clip marks stay.
struct level_meters {
    meter_channel channels[2];
    bool measuring;
};

// The meters at rest, no clip mark lit.
level_meters resting_meters();

// The meters at rest after `meters`: their clip marks kept, the rest cleared.
level_meters rest_meters(const level_meters &meters);

// `meters` with channel `channel`'s clip mark cleared.
level_meters clear_clip(const level_meters &meters, int channel);

// Each channel's largest magnitude over `frames` frames of `values` (of `form`, left then right),
// as a fraction of full scale (an integer of B bits over 2^(B-1), a float as it is; a float that
// is not a number passed over), and whether a value lay at or beyond full scale: an integer at
// the end of its range on either side, a float of magnitude 1 or more.
struct meter_peaks {
    double peak[2];
    bool clipped[2];
};
meter_peaks meter_peaks_of(value_form form, const void *values, uint32_t frames);

// dB of full scale of a fraction of full scale: 20 log10, -infinity for 0.
double dbfs_of(double fraction);

// The meters after `before` once the block of `frames` frames of `values` (of `form`) is heard
// at `now_ms`: each level the block's peak; the held peak the block's where it is as high or
// the held one is meter_hold_ms old, else kept; a clip mark lit by a value at or beyond full
// scale and kept once lit.
level_meters measure_block(const level_meters &before, value_form form, const void *values, uint32_t frames,
                           int64_t now_ms);
