// SPDX-License-Identifier: GPL-3.0-or-later
// The twist at a file's own precision, integers of 24 and 32 bits and floats: worked frames of the
// eighth, quarter and three-eighths turns, and every fast way held to the straightforward one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "effect.h"
#include "twist_cases.h"
#include "twist_kernels.h"

namespace {

using twist_cases::all_options;
using twist_cases::describe;
using twist_cases::is_linear;
using twist_cases::options;
using twist_cases::random_source;

// The vector kernels this processor runs; the others are said to be left out.
std::vector<twist_kernel> kernels_here()
{
    std::vector<twist_kernel> kernels;
    for (twist_kernel k : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
        if (twist_kernel_available(k))
            kernels.push_back(k);
        else
            std::printf("%s is not supported by this processor: not tested\n",
                        twist_kernel_name(k));
    }
    return kernels;
}

int64_t lowest_of(int bits) { return -(int64_t{1} << (bits - 1)); }
int64_t highest_of(int bits) { return (int64_t{1} << (bits - 1)) - 1; }

// Integers of every kind the twist meets, a new kind every 32 frames: uniform ones, full scale
// (the two limits and their neighbours, which clamp), quiet ones near 0, and loud ones in the top
// sixteenth of the scale.
std::vector<int32_t> mixed_ints(int bits, uint32_t frames, uint64_t seed)
{
    const int64_t low = lowest_of(bits), high = highest_of(bits);
    const int64_t extremes[] = {low, low + 1, -1, 0, 1, high - 1, high};
    random_source rng{seed * 0x9E3779B97F4A7C15u + 3};
    std::vector<int32_t> values(2 * static_cast<size_t>(frames));
    int kind = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        const uint64_t r = rng.next();
        if (k % 64 == 0)
            kind = static_cast<int>(r >> 61);
        const uint64_t u = r >> 8;  // 56 random bits
        int64_t v;
        switch (kind) {
        case 0:
        case 1:
        case 2: v = low + static_cast<int64_t>(u % (uint64_t{1} << bits)); break;
        case 3:
        case 4: v = extremes[u % 7]; break;
        case 5: v = static_cast<int64_t>(u % 601) - 300; break;
        default: {
            const int64_t loud = high - static_cast<int64_t>(u % (uint64_t{1} << (bits - 4)));
            v = (u >> 40) & 1 ? loud : -loud - 1;
            break;
        }
        }
        values[k] = static_cast<int32_t>(v);
    }
    return values;
}

// Every value at one limit or the other.
std::vector<int32_t> full_scale_ints(int bits, uint32_t frames, uint64_t seed)
{
    random_source rng{seed * 0x9E3779B97F4A7C15u + 7};
    std::vector<int32_t> values(2 * static_cast<size_t>(frames));
    for (int32_t &v : values)
        v = static_cast<int32_t>((rng.next() >> 63) ? highest_of(bits) : lowest_of(bits));
    return values;
}

// Floats of every kind, a new kind every 32 frames: uniform within full scale; full scale and
// its neighbours; beyond full scale; quiet; subnormal and signed zeros; near the largest float;
// infinities and NaNs among ordinary values; silence of both signs.
std::vector<float> mixed_floats(uint32_t frames, uint64_t seed)
{
    const float full[] = {1.0f, -1.0f, 0.99999994f, -0.99999994f, 0.0f, -0.0f};
    // NaNs of both signs and with a payload of their own.
    const uint32_t nan_bits[] = {0x7FC00000u, 0xFFC00000u, 0x7FC12345u, 0xFFD54321u};
    float nans[4];
    std::memcpy(nans, nan_bits, sizeof nans);
    const float odd[] = {std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         nans[0], nans[1], nans[2], nans[3], 0.5f, -0.25f};
    random_source rng{seed * 0x9E3779B97F4A7C15u + 5};
    std::vector<float> values(2 * static_cast<size_t>(frames));
    int kind = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        const uint64_t r = rng.next();
        if (k % 64 == 0)
            kind = static_cast<int>(r >> 61);
        const double u = rng.unit();
        switch (kind) {
        case 0:
        case 1: values[k] = static_cast<float>(u); break;
        case 2: values[k] = full[(r >> 8) % 6]; break;
        case 3: values[k] = static_cast<float>(u * 8.0); break;
        case 4: values[k] = static_cast<float>(u * 1e-3); break;
        case 5: values[k] = (r >> 8) % 4 ? static_cast<float>(u * 1e-40) : full[4 + (r >> 8) % 2]; break;
        case 6: values[k] = static_cast<float>(u * 3.4e38); break;
        default: values[k] = (r >> 8) % 8 ? odd[(r >> 11) % 8] : ((r >> 14) % 2 ? 0.0f : -0.0f); break;
        }
    }
    return values;
}

std::vector<float> full_scale_floats(uint32_t frames, uint64_t seed)
{
    random_source rng{seed * 0x9E3779B97F4A7C15u + 9};
    std::vector<float> values(2 * static_cast<size_t>(frames));
    for (float &v : values)
        v = (rng.next() >> 63) ? 1.0f : -1.0f;
    return values;
}

// Bit for bit: -0 is not +0, and a NaN is the NaN it is.
template <typename Value>
bool same_bits(const Value *a, const Value *b, size_t count)
{
    return std::memcmp(a, b, count * sizeof(Value)) == 0;
}

template <typename Value>
bool same_bits(const std::vector<Value> &a, const std::vector<Value> &b)
{
    return a.size() == b.size() && same_bits(a.data(), b.data(), a.size());
}

// A precision as the tests drive it.
template <typename Value>
struct precision {
    using value_type = Value;
    using values_type = std::vector<Value>;

    std::string name;
    std::function<uint64_t(Value *, frame_range, const twist_options &)> reference;
    std::function<uint64_t(Value *, frame_range, const twist_options &)> fast;
    std::function<uint64_t(Value *, frame_range, const twist_options &, twist_kernel, unsigned,
                           Value *)>
        with;
    // Steps begin .. end - 1 of a range of `twistlen` frames whose frame first_step is at values.
    std::function<uint64_t(twist_kernel, Value *, uint64_t first_step, uint32_t twistlen,
                           const twist_options &, uint64_t begin, uint64_t end)>
        steps;
    std::function<std::vector<Value>(uint32_t frames, uint64_t seed)> mixed, full_scale;
};

template <typename Job>
uint64_t steps_of_kernel(twist_kernel kernel, const Job &job, uint64_t begin, uint64_t end)
{
    switch (kernel) {
    case twist_kernel::reference: return twist_steps_reference(job, begin, end);
    case twist_kernel::sse2: return twist_steps_sse2(job, begin, end);
    case twist_kernel::avx2: return twist_steps_avx2(job, begin, end);
    case twist_kernel::avx512: return twist_steps_avx512(job, begin, end);
    }
    return 0;
}

precision<int32_t> int_precision(int bits)
{
    precision<int32_t> p;
    p.name = std::to_string(bits) + "-bit integers";
    p.reference = [bits](int32_t *v, frame_range r, const twist_options &o) {
        return twist_frames_int_reference(v, r, o, bits);
    };
    p.fast = [bits](int32_t *v, frame_range r, const twist_options &o) {
        return twist_frames_int(v, r, o, bits);
    };
    p.with = [bits](int32_t *v, frame_range r, const twist_options &o, twist_kernel k, unsigned t,
                    int32_t *old) { return twist_frames_int_with(v, r, o, bits, k, t, old); };
    p.steps = [bits](twist_kernel k, int32_t *v, uint64_t first, uint32_t len,
                     const twist_options &o, uint64_t begin, uint64_t end) {
        return steps_of_kernel(k, twist_int_job{v, first, len, o, rules_int(bits)}, begin, end);
    };
    p.mixed = [bits](uint32_t frames, uint64_t seed) { return mixed_ints(bits, frames, seed); };
    p.full_scale = [bits](uint32_t frames, uint64_t seed) {
        return full_scale_ints(bits, frames, seed);
    };
    return p;
}

precision<float> float_precision()
{
    precision<float> p;
    p.name = "floats";
    p.reference = twist_frames_float_reference;
    p.fast = [](float *v, frame_range r, const twist_options &o) {
        return twist_frames_float(v, r, o);
    };
    p.with = twist_frames_float_with;
    p.steps = [](twist_kernel k, float *v, uint64_t first, uint32_t len, const twist_options &o,
                 uint64_t begin, uint64_t end) {
        return steps_of_kernel(k, twist_float_job{v, first, len, o, rules_float{}}, begin, end);
    };
    p.mixed = mixed_floats;
    p.full_scale = full_scale_floats;
    return p;
}

// Runs a check once for each precision.
template <typename Check>
void for_each_precision(Check check)
{
    for (int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + "-bit integers");
        check(int_precision(bits));
    }
    SCOPED_TRACE("floats");
    check(float_precision());
}

// The ways of twisting a whole range that must agree: the straightforward one, the fast one as
// the program calls it, and each vector kernel on one thread.
template <typename Value>
struct way {
    std::string name;
    std::function<uint64_t(Value *, frame_range, const twist_options &)> twist;
};

template <typename Value>
std::vector<way<Value>> ways_of(const precision<Value> &p)
{
    std::vector<way<Value>> ways = {{"straightforward", p.reference}, {"fast", p.fast}};
    for (twist_kernel k : kernels_here()) {
        ways.push_back({twist_kernel_name(k), [p, k](Value *v, frame_range r,
                                                       const twist_options &o) {
                            return p.with(v, r, o, k, 1, nullptr);
                        }});
    }
    return ways;
}

// ---------------------------------------------------------------------------------------------
// Worked frames
//
// Each case twists a 1024-frame range of silence with one frame set, 0-360 and linear: frame 256
// turns by n*pi/4, frame 512 by n*pi/2, frame 768 by 3n*pi/4 (each angle rounded to single
// precision), frame 0 by 0. The range is long enough that every vector kernel turns these frames
// with its vectors and angle sums, not only with its steps for the range's end.
//
// pi/2 in single precision lies 4.37e-8 beyond pi/2: its cosine is -4.37e-8 and its sine 1 less
// 9.5e-16, so a value x moves -4.37e-8 x onto the other axis. pi/4 in single precision has the
// cosine 0.70710676573 and the sine 0.70710679664.

constexpr frame_range worked_range{0, 1024};

struct int_case {
    const char *what;
    int bits;
    bool right;
    int n;
    uint32_t frame;
    int32_t before[2];  // left, right
    int32_t after[2];
    uint64_t clips;
};

TEST(TwistWideFrames, WorkedIntegerFrames)
{
    constexpr int32_t top24 = 8388607, bottom24 = -8388608;
    constexpr int32_t top32 = 2147483647, bottom32 = -2147483647 - 1;
    const int_case cases[] = {
        // A quarter turn moves each axis onto the other; 24 bits are too few to show the angle's
        // error (at most 0.37 here), 32 bits show it.
        {"24: quarter turn left", 24, false, 1, 512, {500000, 0}, {0, 500000}, 0},
        {"24: quarter turn right", 24, true, 1, 512, {500000, 0}, {0, -500000}, 0},
        // -(-2^23) = 2^23 is one past the top: clamped, and counted.
        {"24: quarter turn left, clamped", 24, false, 1, 512, {top24, bottom24}, {top24, top24}, 1},
        {"24: quarter turn right, clamped", 24, true, 1, 512, {bottom24, 0}, {0, top24}, 1},
        // The corner (top, top) turned by pi/4 goes to (0, 2^23.5): clamped.
        {"24: eighth turn, corner", 24, false, 1, 256, {top24, top24}, {0, top24}, 1},
        // (bottom, bottom) turned by -3pi/4 goes to (0, 2^23.5): clamped.
        {"24: three eighths right, corner", 24, true, 1, 768, {bottom24, bottom24}, {0, top24}, 1},
        // Ties: l*s + r*c comes to exactly 5993267.5 and 7549580.5 in double, which go to their
        // even neighbours, once up and once down; the left values are 5869879.94 and 4313600.81.
        {"24: tie up to even", 24, false, 1, 256, {8388512, 87248}, {5869880, 5993268}, 0},
        {"24: tie down to even", 24, false, 1, 256, {8388536, 2288183}, {4313601, 7549580}, 0},
        {"24: tie, right", 24, true, 1, 256, {8388512, -87248}, {5869880, -5993268}, 0},
        // n = 2 turns frame 512 by pi, whose sine in single precision is -8.74e-8.
        {"24: half turn", 24, false, 2, 512, {3, -1000000}, {-3, 1000000}, 0},
        {"24: first frame", 24, true, 8, 0, {bottom24, top24}, {bottom24, top24}, 0},
        // 2^31 * 4.37e-8 = 93.87: the quarter turn's error shows at 32 bits.
        {"32: quarter turn left", 32, false, 1, 512, {1000000000, 0}, {-44, 1000000000}, 0},
        {"32: quarter turn left, clamped", 32, false, 1, 512, {top32, bottom32},
         {2147483554, top32}, 1},
        {"32: quarter turn right, clamped", 32, true, 1, 512, {bottom32, 0}, {94, top32}, 1},
        // -2^31 * (cos - sin) = 66.4; -2^31 * (sin + cos) is below the scale.
        {"32: eighth turn, corner", 32, false, 1, 256, {bottom32, bottom32}, {66, bottom32}, 1},
        // l*c - r*s comes to exactly 1517620760.5, l*s + r*c to exactly 1519005007.5.
        {"32: tie down to even", 32, false, 1, 256, {2147483607, 1243698},
         {1517620760, 1519379681}, 0},
        {"32: tie up to even", 32, false, 1, 256, {2147483608, 713828},
         {1517995436, 1519005008}, 0},
        {"32: first frame", 32, true, 8, 0, {bottom32, top32}, {bottom32, top32}, 0},
    };
    for (int bits : {24, 32}) {
        for (const way<int32_t> &w : ways_of(int_precision(bits))) {
            for (const int_case &c : cases) {
                if (c.bits != bits)
                    continue;
                SCOPED_TRACE(std::string(c.what) + ", " + w.name);
                std::vector<int32_t> values(2 * size_t{worked_range.end}, 0);
                values[2 * c.frame] = c.before[0];
                values[2 * c.frame + 1] = c.before[1];
                EXPECT_EQ(w.twist(values.data(), worked_range, options(true, c.right, true, c.n)),
                          c.clips);
                for (uint32_t f = 0; f < worked_range.end; ++f) {
                    const int32_t *expected = f == c.frame ? c.after : nullptr;
                    ASSERT_EQ(values[2 * f], expected ? expected[0] : 0) << "frame " << f;
                    ASSERT_EQ(values[2 * f + 1], expected ? expected[1] : 0) << "frame " << f;
                }
            }
        }
    }
}

struct float_case {
    const char *what;
    bool right;
    int n;
    uint32_t frame;
    float before[2];
    float after[2];  // compared bit for bit, but a NaN only as a NaN
};

TEST(TwistWideFrames, WorkedFloatFrames)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float_case cases[] = {
        {"quarter turn left", false, 1, 512, {0.5f, 0.0f}, {-2.18556941e-08f, 0.5f}},
        // Nothing is clamped: values beyond full scale stay beyond it.
        {"quarter turn, beyond full scale", false, 1, 512, {2.0f, 0.0f}, {-8.74227766e-08f, 2.0f}},
        {"eighth turn, beyond full scale", false, 1, 256, {2.0f, -3.0f},
         {3.53553391f, -0.707106709f}},
        {"eighth turn, full-scale corner", false, 1, 256, {1.0f, 1.0f},
         {-3.09086197e-08f, 1.41421354f}},
        // n = 2 turns frame 512 by pi in single precision, whose sine -8.74e-8 leaves a trace.
        {"half turn", false, 2, 512, {0.75f, -0.25f}, {-0.75f, 0.24999994f}},
        // Beyond the largest float: infinity.
        {"eighth turn of the largest floats", false, 1, 256, {FLT_MAX, FLT_MAX},
         {-1.05176583e+31f, inf}},
        // The smallest subnormal's share on the other axis is too small for a float.
        {"quarter turn of a subnormal", false, 1, 512, {1.4e-45f, 0.0f}, {-0.0f, 1.4e-45f}},
        // Zeros take the signs that the products and their difference or sum have: +0 * cos is
        // -0 where the cosine is negative, and -0 - +0 is -0; the first frame of a right twist
        // turns by -0, whose sine is -0.
        {"silence, quarter turn", false, 1, 512, {0.0f, 0.0f}, {-0.0f, 0.0f}},
        {"negative silence, first frame right", true, 1, 0, {-0.0f, -0.0f}, {-0.0f, 0.0f}},
        {"mixed silence, first frame right", true, 1, 0, {-0.0f, 0.0f}, {0.0f, 0.0f}},
        {"first frame", true, 8, 0, {-1.0f, 0.3f}, {-1.0f, 0.3f}},
        // +0 - (1.4e-45 * +0) is +0, though the frame's values are not both zero.
        {"first frame, zero and a subnormal", false, 1, 0, {0.0f, 1.4e-45f}, {0.0f, 1.4e-45f}},
        // Infinities and NaNs go through the arithmetic: inf * sin 0 is a NaN.
        {"quarter turn of infinity", false, 1, 512, {inf, 0.0f}, {-inf, inf}},
        {"first frame of infinity", false, 1, 0, {inf, 1.0f}, {inf, nan}},
        {"NaN", false, 1, 512, {nan, 0.25f}, {nan, nan}},
    };
    for (const way<float> &w : ways_of(float_precision())) {
        for (const float_case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + w.name);
            std::vector<float> values(2 * size_t{worked_range.end}, 0.0f);
            values[2 * c.frame] = c.before[0];
            values[2 * c.frame + 1] = c.before[1];
            EXPECT_EQ(w.twist(values.data(), worked_range, options(true, c.right, true, c.n)), 0u);
            for (int k = 0; k < 2; ++k) {
                const float got = values[2 * c.frame + k];
                if (std::isnan(c.after[k]))
                    EXPECT_TRUE(std::isnan(got)) << "value " << k << ": " << got;
                else
                    EXPECT_TRUE(same_bits(&got, &c.after[k], 1))
                        << "value " << k << ": " << got << ", not " << c.after[k];
            }
            for (uint32_t f = 0; f < worked_range.end; ++f) {
                if (f == c.frame)
                    continue;
                ASSERT_EQ(values[2 * f], 0.0f) << "frame " << f;
                ASSERT_EQ(values[2 * f + 1], 0.0f) << "frame " << f;
            }
        }
    }
}

TEST(TwistWideFrames, SilenceStaysAndOnlyTheRangeChanges)
{
    // Under every option silence stays silent (a float's zero may change its sign), the first
    // frame of the range keeps its values, and the frames around the range are not touched.
    const uint32_t frames = 3000;
    const frame_range range{1001, 2999};
    for_each_precision([&](const auto &p) {
        using value = typename std::decay_t<decltype(p)>::value_type;
        for (const way<value> &w : ways_of(p)) {
            for (const twist_options &opt : all_options()) {
                SCOPED_TRACE(describe(opt) + ", " + w.name);
                std::vector<value> quiet(2 * size_t{frames}, value{});
                EXPECT_EQ(w.twist(quiet.data(), range, opt), 0u);
                for (value v : quiet)
                    ASSERT_EQ(v, value{});

                const std::vector<value> before = p.full_scale(frames, static_cast<uint64_t>(opt.n));
                std::vector<value> values = before;
                w.twist(values.data(), range, opt);
                EXPECT_TRUE(same_bits(values.data(), before.data(), 2 * size_t{range.first} + 2));
                EXPECT_TRUE(same_bits(values.data() + 2 * size_t{range.end},
                                      before.data() + 2 * size_t{range.end},
                                      2 * size_t{frames - range.end}));
                EXPECT_FALSE(same_bits(values, before));
            }
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Every fast way against the straightforward one

TEST(TwistWideKernels, SameValuesAndClipsAsStraightforward)
{
    // Ranges of every shape: empty, a few frames, odd starts and lengths, vector and block
    // borders; and a long one, for the angle sums and for two threads.
    const frame_range short_ranges[] = {
        {10, 10},     {10, 11},     {3, 5},       {7, 14},       {100, 117},     {1000, 1063},
        {2001, 2066}, {3000, 3512}, {5001, 5514}, {9000, 13097}, {20000, 53333},
    };
    const frame_range long_range{60000, 400000};
    const uint32_t frames = long_range.end;
    const std::vector<twist_kernel> kernels = kernels_here();

    for_each_precision([&](const auto &p) {
        using values_type = typename std::decay_t<decltype(p)>::values_type;
        const values_type mixed = p.mixed(frames, 1);
        const values_type full = p.full_scale(frames, 2);
        values_type expected, got;
        for (const twist_options &opt : all_options()) {
            for (const values_type *source : {&mixed, &full}) {
                // The long range on one kind of values per option, in turn.
                const bool with_long =
                    (source == &mixed) == ((opt.n + opt.right + is_linear(opt)) % 2 == 0);
                std::vector<frame_range> ranges(std::begin(short_ranges), std::end(short_ranges));
                if (with_long)
                    ranges.push_back(long_range);

                expected = *source;
                std::vector<uint64_t> expected_clips;
                for (const frame_range &r : ranges)
                    expected_clips.push_back(p.reference(expected.data(), r, opt));

                for (twist_kernel kernel : kernels) {
                    SCOPED_TRACE(describe(opt) + ", " + twist_kernel_name(kernel) + ", " +
                                 (source == &mixed ? "mixed values" : "full-scale values"));
                    got = *source;
                    for (size_t k = 0; k < ranges.size(); ++k) {
                        const unsigned threads = ranges[k].frames() > 200000 ? 2 : 1;
                        ASSERT_EQ(p.with(got.data(), ranges[k], opt, kernel, threads, nullptr),
                                  expected_clips[k])
                            << "frames " << ranges[k].first << ".." << ranges[k].end;
                    }
                    ASSERT_TRUE(same_bits(got, expected));
                }
            }
        }
    });
}

TEST(TwistWideKernels, PartsOfHugeRanges)
{
    // Steps deep inside ranges of up to 2^32 - 2 frames, where the progress has 32 bits and the
    // frame index needs 64: around the middle, around 2^31, and at the end.
    const uint32_t window = 40000;
    struct part_case {
        uint32_t twistlen;
        uint64_t first_step;
    };
    const part_case cases[] = {
        {UINT32_MAX - 1, (UINT32_MAX - 1) / 2 - window / 2},
        {UINT32_MAX - 1, (uint64_t{1} << 31) - window / 2},
        {UINT32_MAX - 1, UINT32_MAX - 1 - window},
        {3'000'000'001u, 1'500'000'000u - 333},
    };
    const std::vector<twist_kernel> kernels = kernels_here();
    for_each_precision([&](const auto &p) {
        for (const part_case &c : cases) {
            for (const twist_options &opt :
                 {options(true, true, true, 8), options(false, false, false, 8),
                  options(false, true, true, 1)}) {
                const auto source = p.mixed(window, c.first_step);
                auto expected = source;
                const uint64_t end = c.first_step + window;
                const uint64_t expected_clips = p.steps(twist_kernel::reference, expected.data(),
                                                        c.first_step, c.twistlen, opt,
                                                        c.first_step, end);
                for (twist_kernel kernel : kernels) {
                    SCOPED_TRACE(describe(opt) + ", " + twist_kernel_name(kernel) +
                                 ", steps from " + std::to_string(c.first_step) + " of " +
                                 std::to_string(c.twistlen));
                    auto got = source;
                    EXPECT_EQ(p.steps(kernel, got.data(), c.first_step, c.twistlen, opt,
                                      c.first_step, end),
                              expected_clips);
                    ASSERT_TRUE(same_bits(got, expected));
                }
            }
        }
    });
}

TEST(TwistWideKernels, ThreadsSplitWithoutSeamsAndKeepEveryOldValue)
{
    // The same range on 0 (as many as there are cores) to 5 threads, with borders falling
    // anywhere, with and without keeping the old values: the same twist and clips each time,
    // and every old value of the range kept, nothing written past them.
    const uint32_t frames = 300007;
    const frame_range range{3, frames - 2};
    const twist_options opt = options(false, true, false, 7);
    for_each_precision([&](const auto &p) {
        using value = typename std::decay_t<decltype(p)>::value_type;
        using values_type = typename std::decay_t<decltype(p)>::values_type;
        const values_type source = p.mixed(frames, 11);
        values_type expected = source;
        const uint64_t expected_clips = p.reference(expected.data(), range, opt);
        const values_type old_expected(source.begin() + 2 * range.first,
                                       source.begin() + 2 * range.end);
        for (unsigned threads = 0; threads <= 5; ++threads) {
            for (bool keep : {false, true}) {
                SCOPED_TRACE(std::to_string(threads) + " threads" + (keep ? ", keeping" : ""));
                values_type got = source;
                values_type old(2 * size_t{range.frames()} + 2, value{});
                old[old.size() - 2] = static_cast<value>(12345);
                EXPECT_EQ(p.with(got.data(), range, opt, twist_best_kernel(), threads,
                                 keep ? old.data() : nullptr),
                          expected_clips);
                EXPECT_TRUE(same_bits(got, expected));
                if (keep) {
                    EXPECT_TRUE(same_bits(old.data(), old_expected.data(), old_expected.size()));
                    EXPECT_EQ(old[old.size() - 2], static_cast<value>(12345))
                        << "written past the range's values";
                }
            }
        }
    });
}

TEST(TwistWideKernels, KeepingAsTheProgramCallsIt)
{
    const uint32_t frames = 20000;
    const frame_range range{2, 19998};
    const twist_options opt = options(true, false, true, 2);
    for (int bits : {24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::vector<int32_t> source = mixed_ints(bits, frames, 4);
        std::vector<int32_t> expected = source, got = source;
        std::vector<int32_t> old(2 * size_t{range.frames()});
        const uint64_t expected_clips = twist_frames_int_reference(expected.data(), range, opt, bits);
        EXPECT_EQ(twist_frames_int(got.data(), range, opt, bits, old.data()), expected_clips);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(std::equal(old.begin(), old.end(), source.begin() + 2 * range.first));
    }
    const std::vector<float> source = mixed_floats(frames, 4);
    std::vector<float> expected = source, got = source;
    std::vector<float> old(2 * size_t{range.frames()});
    EXPECT_EQ(twist_frames_float_reference(expected.data(), range, opt), 0u);
    EXPECT_EQ(twist_frames_float(got.data(), range, opt, old.data()), 0u);
    EXPECT_TRUE(same_bits(got, expected));
    EXPECT_TRUE(same_bits(old.data(), source.data() + 2 * range.first, old.size()));
}

}  // namespace
