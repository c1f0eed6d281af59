// SPDX-License-Identifier: GPL-3.0-or-later
// The peaks picture: for each view column the lowest and highest value and the RMS of each
// channel over all the frames the column stands for, read from per-block summaries kept with the
// sample so that a view of an hour costs about as much to draw as a view of a second.
#pragma once
#include <cstdint>
#include <vector>

#include "frames.h"
#include "sound_data.h"
#include "twist_plan.h"

// Frames per block of the summaries; the last block of a sample holds the frames left over.
constexpr uint32_t peak_block_frames = 1024;

// What a stretch of frames holds, per channel (0 left, 1 right): the lowest and highest unsigned
// value and the sum of the squares of the signed values (value - 32768). 1024 squares of at most
// 2^30 each, or those of all 2^32 - 1 frames of the longest sample, fit in 64 bits.
struct block_peaks {
    uint16_t low[2];
    uint16_t high[2];
    uint64_t sum_squares[2];
};

// The summaries of every block of a sample's heard 16-bit values (left, right; a wider form's
// dithered copy, made a block at a time as it is summarised): 24 bytes a block, 3.7 MB for an
// hour at 44.1 kHz. Wherever values are read below, a wider form's are read through that copy.
class peak_blocks {
public:
    // Summarises all blocks of `len_frames` frames of `values` (on two threads when the sample is
    // long), replacing what was kept before.
    void build(held_values values, uint32_t len_frames);

    // Summarises again the blocks that overlap `changed` (clipped to the sample built), after
    // those frames of `values`, a sample of the same length, changed.
    void update(held_values values, frame_range changed);

    // Forgets every block: a sample of no frames.
    void clear();

    // For a float sample, whose 16-bit values hold what lies beyond full scale at the extremes:
    // marks again the blocks that overlap `changed` (clipped to the sample built) that hold a
    // value beyond full scale (|x| > 1, or not a number), from the sample's floats `floats`.
    void mark_overs(const float *floats, frame_range changed);

    // Bit 0: block `index` holds such a value in the left channel; bit 1: in the right. 0 when
    // no block was marked.
    unsigned overs(uint32_t index) const { return overs_.empty() ? 0u : overs_[index]; }

    // The number of frames summarised.
    uint32_t frames() const { return len_frames_; }

    // The number of blocks: ceil(frames() / 1024).
    uint32_t block_count() const { return static_cast<uint32_t>(blocks_.size()); }

    // Block `index` (0 .. block_count() - 1): frames [index * 1024, min((index + 1) * 1024,
    // frames())).
    const block_peaks &block(uint32_t index) const { return blocks_[index]; }

private:
    std::vector<block_peaks> blocks_;
    std::vector<uint8_t> overs_;  // empty, or one set of bits a block
    uint32_t len_frames_ = 0;
};

// What one picture column shows, per channel (0 left, 1 right): the lowest and highest unsigned
// value and the RMS of the signed values, sqrt(double(sum of squares) / frames).
struct column_peaks {
    uint16_t low[2];
    uint16_t high[2];
    double rms[2];
};

// The frames column `column` (0 .. width - 1) of `view` over `width` columns stands for:
// [first + floor(n * column / width), first + floor(n * (column + 1) / width)) for a view of n
// frames, or the one frame at its start when that is empty (fewer frames than columns). Empty
// for an empty view.
frame_range column_frames(frame_range view, int column, int width = view_columns);

// The summary of frames [frames.first, frames.end) of `values`, whole blocks read from `blocks`
// and the frames at the ragged ends one by one, as peaks_of_frames reads them; of no frames,
// what adds nothing: lowest 0xFFFF, highest 0, no squares.
block_peaks summary_of_frames(held_values values, const peak_blocks &blocks, frame_range frames);
// The summary of `len_frames` frames of `values`, each read.
block_peaks summary_of_values(const uint16_t *values, uint32_t len_frames);

// The peaks of the frames [frames.first, frames.end) of `values`, the same as a scan of every one
// of them: whole blocks of `blocks` inside the range stand for their frames, the frames at its
// ragged ends are read. Blocks that `blocks` does not hold (none, after clear()) are read frame by
// frame. The range must be within `values`, and `blocks` summarise those values. An empty range
// gives silence: 0x8000 lowest and highest, RMS 0.
column_peaks peaks_of_frames(held_values values, const peak_blocks &blocks, frame_range frames);

// The peaks of column `column` (0 .. 699) of `view`: peaks_of_frames of column_frames(view,
// column).
column_peaks peaks_of_column(held_values values, const peak_blocks &blocks, frame_range view, int column);

// The peaks of all `width` columns of `view`, column c in out[c]: peaks_of_frames of each
// column_frames(view, c, width) in turn (what the picture draws from).
void peaks_of_columns(held_values values, const peak_blocks &blocks, frame_range view, column_peaks *out,
                      int width = view_columns);


// Bit 0 (left) and bit 1 (right): whether frames [frames.first, frames.end) of `floats` hold a
// value beyond full scale (|x| > 1, or not a number), read from the blocks' marks where whole
// blocks lie inside, frame by frame at the ragged ends.
unsigned overs_of_frames(const float *floats, const peak_blocks &blocks, frame_range frames);

// The peaks of all `w` columns of `view` while previewing, column c in out[c] and its bits of
// values beyond full scale (overs_of_frames) in out_overs[c]: the frames `range` as the twist
// `plan` would make them of the sample's `values`, their 16-bit heard copy summarised as it is
// made, the sample itself unchanged; what peaks_of_columns of the twisted sample would give.
void preview_peaks_of_columns(held_values values, const peak_blocks &blocks, frame_range view, const float *floats,
                              frame_range range, const twist_plan &plan, column_peaks *out, unsigned *out_overs,
                              int w = view_columns);
