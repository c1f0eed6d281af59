// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field of a stretch of frames: a goniometer, the correlation of the two channels and
// each channel's peak, drawn into a bitmap, like the waveform picture, from the values alone.
#pragma once
#include <cstdint>
#include <string>

#include "frames.h"
#include "sound_data.h"

// The panel the program shows below the status line: the goniometer's square on the left, the
// correlation bar and the texts beside it.
constexpr int field_panel_w = 640;
constexpr int field_panel_h = 201;
constexpr int goniometer_px = 201;     // the square, frame included: 0 .. 200
constexpr int goniometer_half_px = 100;  // its centre, and the frame's distance from it

// The most frames the goniometer draws: a longer range is drawn with an even stride.
constexpr uint32_t field_points_max = 16384;

// Every stride-th frame from the first of `frames` is drawn: the smallest stride that leaves at
// most field_points_max points.
uint32_t field_stride(uint32_t frames);

// Where the frame (left, right) of unsigned values (silence 32768) lands, in pixels from the
// square's centre, x to the right and y upward: x = (R - L) / 2 and y = (L + R) / 2, scaled so
// that full scale stays inside the frame (|x|, |y| < half_px) and truncated toward zero. So L = R
// lies on the vertical, L = -R on the horizontal, the left channel alone on the up-left diagonal
// and the right alone on the up-right one.
struct field_point {
    int x;
    int y;
};
field_point goniometer_point(uint16_t left_value, uint16_t right_value, int half_px = goniometer_half_px);

// Sums and extremes over `frames` of the heard 16-bit values of `values` (a wider form's dithered
// copy, made a stretch at a time), with the signed values
// l = L - 32768 and r = R - 32768. The sums are exact: a product is at most 2^30, and 2^32 frames
// of them stay below 2^63. With no frames the minimum lies above the maximum.
struct field_sums {
    int64_t lr = 0;  // sum of l * r
    int64_t ll = 0;  // sum of l * l
    int64_t rr = 0;  // sum of r * r
    uint16_t min_l = 0xFFFF;
    uint16_t max_l = 0;
    uint16_t min_r = 0xFFFF;
    uint16_t max_r = 0;
};
// Eight frames at a time with SSE2, the rest one by one; a 24- or 32-bit sample's heard copy made
// in the vectors that sum it (heard_sums.h), a float one's a stretch at a time; reads no value
// when the range is empty.
field_sums sums_of(held_values values, frame_range frames);

// The numbers over `frames` of the heard 16-bit values of `values`.
struct field_numbers {
    // sum(L * R) / sqrt(sum(L^2) * sum(R^2)) of the signed values: +1 for L = R, -1 for L = -R;
    // 0 when either channel is silent throughout (or there are no frames).
    double correlation = 0;
    // Each channel's largest magnitude as dB of full scale (32768): 0 at full scale, -infinity
    // for silence.
    double peak_left_dbfs = 0;
    double peak_right_dbfs = 0;
};
field_numbers measure_field(held_values values, frame_range frames);

// For a float sample: each channel's largest magnitude over `frames` of its `floats` (full scale
// 1), as dB of full scale, above 0 for values beyond it; -infinity for silence. Values that are
// not numbers are passed over.
void float_peaks_dbfs(const float *floats, frame_range frames, double &left_dbfs, double &right_dbfs);

// "correlation: +1.00", "correlation: -0.35": a sign always, two decimals, never "-0.00".
std::string correlation_text(double correlation);
// "peak L -3.2 dB  R -0.1 dB": one decimal, silence as "-inf", a peak beyond full scale with
// its sign ("+6.2").
std::string peaks_text(double left_dbfs, double right_dbfs);

