// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field panel: goniometer, correlation bar and peaks.
#include "stereo_field.h"

#include "heard_sums.h"
#include "job_parts.h"
#include "second_thread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <emmintrin.h>  // SSE2, which every x86-64 processor has
#include <xmmintrin.h>

namespace {

constexpr int zero_value = 32768;  // an unsigned value's silence

std::string db_text(double dbfs)
{
    if (std::isinf(dbfs))
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, dbfs > 0 ? "%+.1f" : "%.1f", dbfs);
    return std::strcmp(text, "-0.0") == 0 || std::strcmp(text, "+0.0") == 0 ? "0.0" : text;
}

double dbfs_of(int peak)
{
    return peak == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(peak / 32768.0);
}

}  // namespace

uint32_t field_stride(uint32_t frames)
{
    if (frames <= field_points_max)
        return 1;
    return static_cast<uint32_t>((uint64_t{frames} + field_points_max - 1) / field_points_max);
}

field_point goniometer_point(uint16_t left_value, uint16_t right_value, int half_px)
{
    const int64_t l = int64_t{left_value} - zero_value;
    const int64_t r = int64_t{right_value} - zero_value;
    // R - L and L + R lie within -65536 .. 65535: scaled by (half_px - 1) / 65536 they stay
    // within half_px - 1 of the middle. Division truncates toward zero on both sides, so a point
    // and its mirror image land on mirrored pixels.
    const int64_t scale = half_px - 1;
    return {static_cast<int>((r - l) * scale / 65536), static_cast<int>((l + r) * scale / 65536)};
}

namespace {

// The sum of every 32-bit lane of the vectors added, each lane taken as unsigned, exact in 64
// bits: `all` adds each pair of lanes as one 64-bit number (high lane * 2^32 + low lane, wrapping)
// and `high` the high lanes alone, so the sum of the lanes is all - (2^32 - 1) * high, modulo
// 2^64, which holds it exactly. Two additions and a shift per vector, however long the run.
struct lane_sum {
    __m128i all = _mm_setzero_si128();
    __m128i high = _mm_setzero_si128();

    void add(__m128i lanes)
    {
        all = _mm_add_epi64(all, lanes);
        high = _mm_add_epi64(high, _mm_srli_epi64(lanes, 32));
    }

    uint64_t total() const
    {
        alignas(16) uint64_t a[2];
        alignas(16) uint64_t h[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(a), all);
        _mm_store_si128(reinterpret_cast<__m128i *>(h), high);
        return (a[0] + a[1]) - 0xFFFFFFFFu * (h[0] + h[1]);
    }
};

// Adds frames one by one: the few after the vectors' run.
void add_plainly(field_sums &s, const uint16_t *v, uint64_t frames)
{
    for (uint64_t f = 0; f < frames; ++f) {
        const uint16_t lv = v[2 * f];
        const uint16_t rv = v[2 * f + 1];
        const int32_t l = int32_t{lv} - zero_value;
        const int32_t r = int32_t{rv} - zero_value;
        s.lr += l * r;
        s.ll += l * l;
        s.rr += r * r;
        s.min_l = std::min(s.min_l, lv);
        s.max_l = std::max(s.max_l, lv);
        s.min_r = std::min(s.min_r, rv);
        s.max_r = std::max(s.max_r, rv);
    }
}

// Eight frames a step: two vectors of four frames (L R L R L R L R), made signed by flipping the
// top bit. Interleaving their 16-bit lanes puts frame i and frame i + 4 side by side, and picking
// 32-bit lanes gives pairs = (L_i, L_i+4) in `left` and (R_i, R_i+4) in `right`, so one
// multiply-add of 16-bit lanes forms L_i^2 + L_i+4^2, R_i^2 + R_i+4^2 and L_i R_i + L_i+4 R_i+4
// for four i. A square is at most 2^30, so a pair of squares fits in an unsigned 32-bit lane. A
// pair of products lies in -2^31 + 2^16 .. 2^31: the multiply-add wraps 2^31 to -2^31, but the
// bias 2^31 - 2^16 maps the range onto 0 .. 2^32 - 2^17, unsigned again, and is taken off after.
// Minimum and maximum are kept per 16-bit lane on the signed values (even lanes left, odd right).
void add_vectors(field_sums &s, const uint16_t *v, uint64_t steps)
{
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i bias = _mm_set1_epi32(0x7FFF0000);
    lane_sum ll;
    lane_sum rr;
    lane_sum lr;
    __m128i low = _mm_set1_epi16(32767);
    __m128i high = _mm_set1_epi16(-32768);
    const __m128i *p = reinterpret_cast<const __m128i *>(v);
    for (uint64_t i = 0; i < steps; ++i) {
        // The processor's own prefetch stops at a page's end: asking for the values a page
        // ahead keeps the reads streaming (an hour takes about half the time). A prefetch past
        // the end of the values reads nothing and never faults.
        _mm_prefetch(reinterpret_cast<const char *>(p + 2 * i) + 4096, _MM_HINT_T0);
        const __m128i a = _mm_xor_si128(_mm_loadu_si128(p + 2 * i), flip);
        const __m128i b = _mm_xor_si128(_mm_loadu_si128(p + 2 * i + 1), flip);
        low = _mm_min_epi16(low, _mm_min_epi16(a, b));
        high = _mm_max_epi16(high, _mm_max_epi16(a, b));
        const __m128 first4 = _mm_castsi128_ps(_mm_unpacklo_epi16(a, b));  // L0 L4 R0 R4 L1 L5 R1 R5
        const __m128 last4 = _mm_castsi128_ps(_mm_unpackhi_epi16(a, b));   // L2 L6 R2 R6 L3 L7 R3 R7
        const __m128i left = _mm_castps_si128(_mm_shuffle_ps(first4, last4, _MM_SHUFFLE(2, 0, 2, 0)));
        const __m128i right = _mm_castps_si128(_mm_shuffle_ps(first4, last4, _MM_SHUFFLE(3, 1, 3, 1)));
        ll.add(_mm_madd_epi16(left, left));
        rr.add(_mm_madd_epi16(right, right));
        lr.add(_mm_add_epi32(_mm_madd_epi16(left, right), bias));
    }
    s.ll += static_cast<int64_t>(ll.total());
    s.rr += static_cast<int64_t>(rr.total());
    s.lr += static_cast<int64_t>(lr.total() - uint64_t{0x7FFF0000} * 4 * steps);

    alignas(16) int16_t lows[8];
    alignas(16) int16_t highs[8];
    _mm_store_si128(reinterpret_cast<__m128i *>(lows), low);
    _mm_store_si128(reinterpret_cast<__m128i *>(highs), high);
    for (int lane = 0; lane < 8; lane += 2) {
        s.min_l = std::min(s.min_l, static_cast<uint16_t>(lows[lane] ^ 0x8000));
        s.max_l = std::max(s.max_l, static_cast<uint16_t>(highs[lane] ^ 0x8000));
        s.min_r = std::min(s.min_r, static_cast<uint16_t>(lows[lane + 1] ^ 0x8000));
        s.max_r = std::max(s.max_r, static_cast<uint16_t>(highs[lane + 1] ^ 0x8000));
    }
}

// A channel's largest distance from silence, from its extremes (0 when it has none).
int peak_of(uint16_t min_value, uint16_t max_value)
{
    return max_value < min_value ? 0 : std::max(int{max_value} - zero_value, zero_value - int{min_value});
}

}  // namespace

namespace {

// The frames a float form's heard copy is made at a time: 16 KiB of 16-bit values.
constexpr uint32_t heard_chunk_frames = 4096;

void add_frames(field_sums &s, const uint16_t *v, uint32_t frames)
{
    const uint64_t steps = frames / 8;
    add_vectors(s, v, steps);
    add_plainly(s, v + 16 * steps, frames - 8 * steps);
}

// The sums of the heard copy of the B-bit integers of frames `frames` of the whole sample's
// `ints`, made as they are read (heard_sums.h), in the unsigned form the extremes are kept in.
void add_heard_ints(field_sums &s, const int32_t *ints, int bits, frame_range frames)
{
    const heard_int_sums h = heard_sums_of(ints + 2 * uint64_t{frames.first}, bits, 2 * uint64_t{frames.first},
                                           frames.frames());
    s.ll += h.ll;
    s.rr += h.rr;
    s.lr += h.lr;
    // With no frames the minimum stays above the maximum.
    s.min_l = std::min(s.min_l, static_cast<uint16_t>(h.min_l + zero_value));
    s.max_l = std::max(s.max_l, static_cast<uint16_t>(h.max_l + zero_value));
    s.min_r = std::min(s.min_r, static_cast<uint16_t>(h.min_r + zero_value));
    s.max_r = std::max(s.max_r, static_cast<uint16_t>(h.max_r + zero_value));
}

// The sums are exact, so a wider form's frames summed a chunk of their heard copy at a time give
// what the whole copy would.
field_sums sums_in_one(held_values values, frame_range frames)
{
    field_sums s;
    if (values.form.prec == precision::int32) {
        add_heard_ints(s, static_cast<const int32_t *>(values.data), values.form.bits, frames);
        return s;
    }
    heard_reader reader(values);
    if (reader.in_place()) {
        if (frames.frames() > 0)
            add_frames(s, reader.frames(frames), frames.frames());
        return s;
    }
    for (uint32_t f = frames.first; f < frames.end;) {
        const uint32_t n = std::min(heard_chunk_frames, frames.end - f);
        add_frames(s, reader.frames({f, f + n}), n);
        f += n;
    }
    return s;
}

}  // namespace

field_sums sums_of(held_values values, frame_range frames)
{
    // Long ranges in parts on threads of their own, whose exact sums and extremes add up to
    // those of the whole. A frame costs one core 0.22 ns, a plain pass over 9 bytes of memory;
    // an integer one's heard copy, made in the vectors that sum it, 0.16 ns more; a float one's
    // as listening_copy's does.
    const uint64_t copy_cost = values.form.prec == precision::int16 ? 0 : values.form.prec == precision::int32 ? 6 : 180;
    // The integers' copy is arithmetic, which every core more speeds up (the 24-bit hour's field
    // takes 0.013 s on 15 cores where it took 0.018 s on 4).
    const job_pace pace = values.form.prec == precision::int32 ? job_pace::cores : job_pace::memory;
    const unsigned parts = job_parts(frames.frames(), 9 + copy_cost, pace);
    if (parts == 1)
        return sums_in_one(values, frames);
    const uint32_t part_frames = frames.frames() / parts / 8 * 8;
    std::vector<field_sums> got(parts);
    run_parts(parts, [&](unsigned k) {
        const uint32_t first = frames.first + k * part_frames;
        got[k] = sums_in_one(values, {first, k + 1 == parts ? frames.end : first + part_frames});
    });
    field_sums s = got[0];
    for (unsigned k = 1; k < parts; ++k) {
        s.lr += got[k].lr;
        s.ll += got[k].ll;
        s.rr += got[k].rr;
        s.min_l = std::min(s.min_l, got[k].min_l);
        s.max_l = std::max(s.max_l, got[k].max_l);
        s.min_r = std::min(s.min_r, got[k].min_r);
        s.max_r = std::max(s.max_r, got[k].max_r);
    }
    return s;
}

field_numbers measure_field(held_values values, frame_range frames)
{
    const field_sums s = sums_of(values, frames);
    field_numbers n;
    if (s.ll != 0 && s.rr != 0) {
        n.correlation = static_cast<double>(s.lr) / std::sqrt(static_cast<double>(s.ll) * static_cast<double>(s.rr));
        n.correlation = n.correlation > 1 ? 1 : (n.correlation < -1 ? -1 : n.correlation);
    }
    n.peak_left_dbfs = dbfs_of(peak_of(s.min_l, s.max_l));
    n.peak_right_dbfs = dbfs_of(peak_of(s.min_r, s.max_r));
    return n;
}

void float_peaks_dbfs(const float *floats, frame_range frames, double &left_dbfs, double &right_dbfs)
{
    // Four running maxima a channel, so that the loop need not wait on one.
    float peak[8] = {};
    const float *v = floats + 2 * uint64_t{frames.first};
    const uint64_t count = 2 * uint64_t{frames.frames()};
    uint64_t k = 0;
    for (; k + 8 <= count; k += 8)
        for (int lane = 0; lane < 8; ++lane) {
            const float m = std::fabs(v[k + static_cast<uint64_t>(lane)]);
            peak[lane] = m > peak[lane] ? m : peak[lane];  // a NaN is never greater
        }
    for (; k < count; ++k) {
        const float m = std::fabs(v[k]);
        peak[k % 2] = m > peak[k % 2] ? m : peak[k % 2];
    }
    double channel[2] = {0, 0};
    for (int lane = 0; lane < 8; ++lane)
        channel[lane % 2] = std::max(channel[lane % 2], static_cast<double>(peak[lane]));
    const auto dbfs = [](double m) {
        return m == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(m);
    };
    left_dbfs = dbfs(channel[0]);
    right_dbfs = dbfs(channel[1]);
}

std::string correlation_text(double correlation)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", correlation);
    if (std::strcmp(text, "-0.00") == 0)
        text[0] = '+';
    return std::string("correlation: ") + text;
}

std::string peaks_text(double left_dbfs, double right_dbfs)
{
    return "peak L " + db_text(left_dbfs) + " dB  R " + db_text(right_dbfs) + " dB";
}
