// SPDX-License-Identifier: GPL-3.0-or-later
// Per-block summaries of a sample, the peaks of view columns read from them, and the peaks
// picture drawn from those.
#include "peaks.h"

#include <algorithm>
#include <cmath>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "job_parts.h"
#include "second_thread.h"

namespace {

// What summarising a frame costs one core: 0.23 ns, a plain pass over 9 bytes of memory.
constexpr uint64_t frame_cost = 9;

// How far ahead of the frame being read scan_frames fetches frames into the cache: 2 KB.
constexpr uint32_t prefetch_frames = 512;

// Adds the frames `more` summarises to those `into` does.
void merge(block_peaks &into, const block_peaks &more)
{
    for (int ch = 0; ch < 2; ++ch) {
        into.low[ch] = std::min(into.low[ch], more.low[ch]);
        into.high[ch] = std::max(into.high[ch], more.high[ch]);
        into.sum_squares[ch] += more.sum_squares[ch];
    }
}

// The summary of `len_frames` frames of `values`, read one by one. Any number of squares of at
// most 2^30 each that a sample can hold, 2^32 - 1, sum to less than 2^62.
block_peaks scan_frames_plainly(const uint16_t *values, uint32_t len_frames)
{
    uint16_t low_left = 0xFFFF, low_right = 0xFFFF, high_left = 0, high_right = 0;
    uint64_t squares_left = 0, squares_right = 0;
    for (size_t f = 0; f < len_frames; ++f) {
        const uint16_t left = values[2 * f];
        const uint16_t right = values[2 * f + 1];
        low_left = std::min(low_left, left);
        high_left = std::max(high_left, left);
        low_right = std::min(low_right, right);
        high_right = std::max(high_right, right);
        const int32_t s_left = static_cast<int32_t>(left) - 32768;
        const int32_t s_right = static_cast<int32_t>(right) - 32768;
        squares_left += static_cast<uint32_t>(s_left * s_left);
        squares_right += static_cast<uint32_t>(s_right * s_right);
    }
    return {{low_left, low_right}, {high_left, high_right}, {squares_left, squares_right}};
}

#ifdef __SSE2__
// The same summary eight frames at a time. The values are made signed (value ^ 0x8000 is
// value - 32768 as int16), so that the signed 16-bit minimum and maximum order them; the
// even lanes hold left values and the odd lanes right ones. _mm_madd_epi16 of the signed values
// with a copy that keeps only the left (or only the right) lanes gives one square per 32-bit
// lane, at most 2^30; two such added stay below 2^32 and are widened to 64-bit sums.
// The frames ahead are fetched into the cache early, as far as the `readable_frames` from
// `values` on (at least len_frames) reach: a block is one 4 KB page, and the processor's own
// fetching ahead stops at the end of each page.
block_peaks scan_frames(const uint16_t *values, uint32_t len_frames, uint32_t readable_frames)
{
    const uint32_t vector_frames = len_frames - len_frames % 8;
    if (vector_frames == 0)
        return scan_frames_plainly(values, len_frames);

    const __m128i sign = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i left_lanes = _mm_set1_epi32(0x0000FFFF);
    const __m128i zero = _mm_setzero_si128();
    __m128i low = _mm_set1_epi16(0x7FFF);
    __m128i high = _mm_set1_epi16(static_cast<short>(0x8000));
    __m128i squares_left = zero;   // two 64-bit sums
    __m128i squares_right = zero;
    const __m128i *in = reinterpret_cast<const __m128i *>(values);
    for (uint32_t f = 0; f < vector_frames; f += 8, in += 2) {
        if (readable_frames - f > prefetch_frames) {
            const uint16_t *ahead = values + 2 * static_cast<size_t>(f + prefetch_frames);
            _mm_prefetch(reinterpret_cast<const char *>(ahead), _MM_HINT_T0);
        }
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(in), sign);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(in + 1), sign);
        low = _mm_min_epi16(low, _mm_min_epi16(a, b));
        high = _mm_max_epi16(high, _mm_max_epi16(a, b));
        const __m128i left = _mm_add_epi32(_mm_madd_epi16(a, _mm_and_si128(a, left_lanes)),
                                           _mm_madd_epi16(b, _mm_and_si128(b, left_lanes)));
        const __m128i right = _mm_add_epi32(_mm_madd_epi16(a, _mm_andnot_si128(left_lanes, a)),
                                            _mm_madd_epi16(b, _mm_andnot_si128(left_lanes, b)));
        squares_left = _mm_add_epi64(squares_left, _mm_unpacklo_epi32(left, zero));
        squares_left = _mm_add_epi64(squares_left, _mm_unpackhi_epi32(left, zero));
        squares_right = _mm_add_epi64(squares_right, _mm_unpacklo_epi32(right, zero));
        squares_right = _mm_add_epi64(squares_right, _mm_unpackhi_epi32(right, zero));
    }

    int16_t lows[8], highs[8];
    uint64_t lefts[2], rights[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lows), low);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(highs), high);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lefts), squares_left);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(rights), squares_right);
    block_peaks sum = scan_frames_plainly(values + 2 * static_cast<size_t>(vector_frames),
                                          len_frames - vector_frames);
    for (int lane = 0; lane < 8; ++lane) {
        const int ch = lane % 2;
        sum.low[ch] = std::min(sum.low[ch], static_cast<uint16_t>(lows[lane] + 32768));
        sum.high[ch] = std::max(sum.high[ch], static_cast<uint16_t>(highs[lane] + 32768));
    }
    sum.sum_squares[0] += lefts[0] + lefts[1];
    sum.sum_squares[1] += rights[0] + rights[1];
    return sum;
}
#else
block_peaks scan_frames(const uint16_t *values, uint32_t len_frames, uint32_t /*readable_frames*/)
{
    return scan_frames_plainly(values, len_frames);
}
#endif

// The frame past the end of block `index` of a sample of `len_frames` frames.
uint32_t block_end_frame(uint32_t index, uint32_t len_frames)
{
    const uint64_t end = (static_cast<uint64_t>(index) + 1) * peak_block_frames;
    return end < len_frames ? static_cast<uint32_t>(end) : len_frames;
}

// Summarises blocks [first_block, end_block) of `len_frames` frames of `values` into `out`: the
// heard 16-bit values, a wider form's copy made a block at a time.
void summarise_blocks(block_peaks *out, held_values values, uint32_t len_frames, uint32_t first_block,
                      uint32_t end_block)
{
    heard_reader reader(values);
    for (uint32_t b = first_block; b < end_block; ++b) {
        const uint32_t first = b * peak_block_frames;
        const uint32_t end = block_end_frame(b, len_frames);
        out[b] = scan_frames(reader.frames({first, end}), end - first,
                             reader.in_place() ? len_frames - first : end - first);
    }
}

// summarise_blocks in parts on threads of their own when there are many blocks.
void summarise_blocks_shared(block_peaks *out, held_values values, uint32_t len_frames, uint32_t first_block,
                             uint32_t end_block)
{
    const uint32_t blocks = end_block - first_block;
    // A wider form's copy costs as listening_copy's does, on top of the summary.
    const uint64_t copy_cost = values.form.prec == precision::int16 ? 0 : values.form.prec == precision::int32 ? 24 : 180;
    const unsigned parts = job_parts(blocks, (frame_cost + copy_cost) * peak_block_frames, job_pace::memory);
    const auto part_first = [&](unsigned k) {
        return first_block + static_cast<uint32_t>(uint64_t{blocks} * k / parts);
    };
    run_parts(parts, [&](unsigned k) {
        summarise_blocks(out, values, len_frames, part_first(k), part_first(k + 1));
    });
}

}  // namespace

void peak_blocks::build(held_values values, uint32_t len_frames)
{
    const uint32_t count = static_cast<uint32_t>(
        (static_cast<uint64_t>(len_frames) + peak_block_frames - 1) / peak_block_frames);
    std::vector<block_peaks> blocks(count);
    summarise_blocks_shared(blocks.data(), values, len_frames, 0, count);
    blocks_.swap(blocks);
    len_frames_ = len_frames;
}

void peak_blocks::update(held_values values, frame_range changed)
{
    const uint32_t end = std::min(changed.end, len_frames_);
    if (changed.first >= end)
        return;
    const uint32_t first_block = changed.first / peak_block_frames;
    const uint32_t end_block = (end - 1) / peak_block_frames + 1;
    summarise_blocks_shared(blocks_.data(), values, len_frames_, first_block, end_block);
}

namespace {

inline bool beyond_full_scale(float x) { return !(x >= -1.0f && x <= 1.0f); }

unsigned scan_overs(const float *floats, uint32_t first, uint32_t end)
{
    unsigned bits = 0;
    for (uint64_t k = 2 * uint64_t{first}; k < 2 * uint64_t{end}; ++k)
        bits |= beyond_full_scale(floats[k]) ? 1u << (k % 2) : 0u;
    return bits;
}

}  // namespace

void peak_blocks::mark_overs(const float *floats, frame_range changed)
{
    overs_.resize(blocks_.size(), 0);
    const uint32_t end = std::min(changed.end, len_frames_);
    if (changed.first >= end)
        return;
    for (uint32_t b = changed.first / peak_block_frames; b <= (end - 1) / peak_block_frames; ++b)
        overs_[b] = static_cast<uint8_t>(scan_overs(floats, b * peak_block_frames, block_end_frame(b, len_frames_)));
}

unsigned overs_of_frames(const float *floats, const peak_blocks &blocks, frame_range frames)
{
    if (!floats || frames.end <= frames.first)
        return 0;
    const uint32_t first_block = static_cast<uint32_t>(
        (static_cast<uint64_t>(frames.first) + peak_block_frames - 1) / peak_block_frames);
    uint32_t end_block = frames.end == blocks.frames() ? blocks.block_count() : frames.end / peak_block_frames;
    end_block = std::min(end_block, blocks.block_count());
    if (first_block >= end_block)
        return scan_overs(floats, frames.first, frames.end);
    unsigned bits = scan_overs(floats, frames.first, first_block * peak_block_frames);
    for (uint32_t b = first_block; b < end_block; ++b)
        bits |= blocks.overs(b);
    return bits | scan_overs(floats, block_end_frame(end_block - 1, blocks.frames()), frames.end);
}

void peak_blocks::clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    overs_.clear();
    overs_.shrink_to_fit();
    len_frames_ = 0;
}

frame_range column_frames(frame_range view, int column, int width)
{
    const uint32_t n = view.frames();
    if (n == 0)
        return {view.first, view.first};
    const uint32_t first = view.first + frame_at_column(n, column, width);
    const uint32_t end = view.first + frame_at_column(n, column + 1, width);
    return {first, std::max(end, first + 1)};
}

block_peaks summary_of_values(const uint16_t *values, uint32_t len_frames)
{
    return scan_frames(values, len_frames, len_frames);
}

block_peaks summary_of_frames(held_values values, const peak_blocks &blocks, frame_range frames)
{
    if (frames.end <= frames.first)
        return summary_of_values(nullptr, 0);

    // Whole blocks: those starting at or after the first frame and ending at or before the end.
    // The last block of the sample ends early, at the sample's end.
    const uint32_t first_block = static_cast<uint32_t>(
        (static_cast<uint64_t>(frames.first) + peak_block_frames - 1) / peak_block_frames);
    uint32_t end_block = frames.end == blocks.frames() ? blocks.block_count()
                                                       : frames.end / peak_block_frames;
    end_block = std::min(end_block, blocks.block_count());

    // The frames [first, end) of `values`, read one by one.
    heard_reader reader(values);
    const auto scan = [&reader](uint32_t first, uint32_t end) {
        return scan_frames(reader.frames({first, end}), end - first, end - first);
    };
    block_peaks sum;
    if (first_block >= end_block) {
        sum = scan(frames.first, frames.end);
    } else {
        // first_block < end_block <= 2^22 blocks, so no frame number wraps.
        const uint32_t whole_first = first_block * peak_block_frames;
        const uint32_t whole_end = block_end_frame(end_block - 1, blocks.frames());
        sum = scan(frames.first, whole_first);
        for (uint32_t b = first_block; b < end_block; ++b)
            merge(sum, blocks.block(b));
        merge(sum, scan(whole_end, frames.end));
    }
    return sum;
}

namespace {

// What a column shows of the summary of its `frames` frames (not none).
column_peaks column_of(const block_peaks &sum, uint32_t frames)
{
    column_peaks peaks;
    const double count = static_cast<double>(frames);
    for (int ch = 0; ch < 2; ++ch) {
        peaks.low[ch] = sum.low[ch];
        peaks.high[ch] = sum.high[ch];
        peaks.rms[ch] = std::sqrt(static_cast<double>(sum.sum_squares[ch]) / count);
    }
    return peaks;
}

}  // namespace

column_peaks peaks_of_frames(held_values values, const peak_blocks &blocks, frame_range frames)
{
    if (frames.end <= frames.first)
        return {{0x8000, 0x8000}, {0x8000, 0x8000}, {0.0, 0.0}};
    return column_of(summary_of_frames(values, blocks, frames), frames.frames());
}

column_peaks peaks_of_column(held_values values, const peak_blocks &blocks, frame_range view, int column)
{
    return peaks_of_frames(values, blocks, column_frames(view, column));
}

void peaks_of_columns(held_values values, const peak_blocks &blocks, frame_range view, column_peaks *out,
                      int width)
{
    for (int c = 0; c < width; ++c)
        out[c] = peaks_of_frames(values, blocks, column_frames(view, c, width));
}

void preview_peaks_of_columns(held_values values, const peak_blocks &blocks, frame_range view, const float *floats,
                              frame_range range, const twist_plan &plan, column_peaks *out, unsigned *out_overs,
                              int w)
{
    const value_form form = values.form;
    // The twisted frames go through a buffer, as a preview's blocks do.
    constexpr uint32_t chunk_frames = 4096;
    std::vector<unsigned char> twisted(chunk_frames * form.frame_bytes());
    std::vector<uint16_t> heard(2 * size_t{chunk_frames});
    const uint64_t frame_bytes = form.frame_bytes();
    for (int x = 0; x < w; ++x) {
        const frame_range frames = column_frames(view, x, w);
        const uint32_t twist_first = std::min(std::max(frames.first, range.first), frames.end);
        const uint32_t twist_end = std::max(std::min(frames.end, range.end), twist_first);
        const frame_range before{frames.first, twist_first}, after{twist_end, frames.end};
        block_peaks sum = summary_of_frames(values, blocks, before);
        merge(sum, summary_of_frames(values, blocks, after));
        unsigned bits = overs_of_frames(floats, blocks, before) | overs_of_frames(floats, blocks, after);
        for (uint32_t f = twist_first; f < twist_end;) {
            const uint32_t n = std::min(chunk_frames, twist_end - f);
            const uint64_t step = f - range.first;
            twist_part(form, plan, static_cast<const unsigned char *>(values.data) + frame_bytes * f, step, step + n,
                       twisted.data());
            const uint16_t *twisted_heard = reinterpret_cast<const uint16_t *>(twisted.data());
            if (form.wide()) {
                listening_copy_part(form, twisted.data(), f, n, heard.data());
                twisted_heard = heard.data();
            }
            merge(sum, summary_of_values(twisted_heard, n));
            if (floats)
                bits |= scan_overs(reinterpret_cast<const float *>(twisted.data()), 0, n);
            f += n;
        }
        out[static_cast<size_t>(x)] = column_of(sum, frames.frames());
        out_overs[static_cast<size_t>(x)] = bits;
    }
}
