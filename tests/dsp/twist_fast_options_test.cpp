// SPDX-License-Identifier: GPL-3.0-or-later
// Keep under full scale, drawn courses and fade edges by the vector kernels, held to the
// straightforward code: the whole twist as the program plans and does it against effect.h's
// definition worked out here frame by frame with glibc's cos and sin, and each kernel's steps at a
// gain and its pass over the new values (the forecast's) against the reference steps, at every
// precision, on random and on full-scale values, over ranges of many lengths and with many options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "effect.h"
#include "sound_data.h"
#include "twist_cases.h"
#include "twist_kernels.h"
#include "twist_plan.h"

namespace {

using twist_cases::form_case;
using twist_cases::options;

constexpr int rate = 44100;
constexpr double half_pi = 1.5707963267948966;

// What the values are made of: uniform over the whole scale (floats to 1.3 times full scale), or
// each value at one end of the scale, either end at random (floats +-1), some frames silent.
enum class values_kind { random, full_scale };

std::vector<uint8_t> make_values(value_form form, uint32_t frames, values_kind kind, uint64_t seed)
{
    std::vector<uint8_t> bytes(frames * form.frame_bytes());
    twist_cases::random_source rnd{seed * 0x9E3779B97F4A7C15u + 11};
    for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
        double v = rnd.unit();
        if (kind == values_kind::full_scale)
            v = (k / 2) % 97 == 0 ? 0.0 : v < 0 ? -1.0 : 1.0;
        switch (form.prec) {
        case precision::int16:
            reinterpret_cast<uint16_t *>(bytes.data())[k] =
                static_cast<uint16_t>(std::clamp(std::floor(v * 32768.0) + 32768, 0.0, 65535.0));
            break;
        case precision::int32: {
            const double top = std::ldexp(1.0, form.bits - 1);
            reinterpret_cast<int32_t *>(bytes.data())[k] = static_cast<int32_t>(std::clamp(std::floor(v * top), -top, top - 1));
            break;
        }
        case precision::float32:
            reinterpret_cast<float *>(bytes.data())[k] = static_cast<float>(kind == values_kind::random ? 1.3 * v : v);
            break;
        }
    }
    return bytes;
}

double read_value(value_form form, const uint8_t *bytes, uint64_t k)
{
    switch (form.prec) {
    case precision::int16: return static_cast<double>(reinterpret_cast<const uint16_t *>(bytes)[k]) - 32768.0;
    case precision::int32: return reinterpret_cast<const int32_t *>(bytes)[k];
    case precision::float32: return reinterpret_cast<const float *>(bytes)[k];
    }
    return 0;
}

// A new value formed in double, rounded, held and counted as effect.h says for `form`, stored.
void write_value(value_form form, uint8_t *bytes, uint64_t k, double m, uint64_t &held)
{
    switch (form.prec) {
    case precision::int16: {
        float f = static_cast<float>(m + 32768.0);
        if (f < 0.0f || f > 65535.0f) {
            ++held;
            f = f < 0.0f ? 0.0f : 65535.0f;
        }
        reinterpret_cast<uint16_t *>(bytes)[k] = static_cast<uint16_t>(f);
        return;
    }
    case precision::int32: {
        const double top = std::ldexp(1.0, form.bits - 1);
        double y = std::nearbyint(m);
        if (y < -top || y > top - 1) {
            ++held;
            y = y < -top ? -top : top - 1;
        }
        reinterpret_cast<int32_t *>(bytes)[k] = static_cast<int32_t>(y);
        return;
    }
    case precision::float32: reinterpret_cast<float *>(bytes)[k] = static_cast<float>(m); return;
    }
}

// Whether x, rounded as `form` rounds it, lies beyond the precision's range.
bool passes(value_form form, double x)
{
    uint64_t held = 0;
    uint8_t scratch[4];
    if (form.prec == precision::float32)
        return std::fabs(static_cast<float>(x)) > 1.0f;
    write_value(form, scratch, 0, x, held);
    return held > 0;
}

// The twist of a range with all its options as effect.h defines it, one value at a time.
struct defined_twist {
    std::vector<uint8_t> values;  // the whole sample's
    uint64_t clipped = 0;
    float gain = 1.0f;
};

// The largest float gain from 0 to 1 at which no g * x of `xs` passes, by trying the floats' bits.
float defined_gain(value_form form, const std::vector<double> &xs)
{
    double highest = 0, lowest = 0;
    for (const double x : xs) {
        if (std::isfinite(x)) {
            highest = std::max(highest, x);
            lowest = std::min(lowest, x);
        }
    }
    auto fits = [&](uint32_t bits) {
        float g;
        std::memcpy(&g, &bits, sizeof g);
        return !passes(form, static_cast<double>(g) * highest) && !passes(form, static_cast<double>(g) * lowest);
    };
    uint32_t lo = 0, hi = 0x3F800000u;
    if (fits(hi))
        return 1.0f;
    while (hi - lo > 1)
        (fits(lo + (hi - lo) / 2) ? lo : hi) = lo + (hi - lo) / 2;
    float gain;
    std::memcpy(&gain, &lo, sizeof gain);
    return gain;
}

defined_twist twist_as_defined(value_form form, const std::vector<uint8_t> &source, frame_range range,
                               const twist_options &opt)
{
    const uint32_t n = range.frames();
    const uint32_t f = twist_fade_frames(opt.fade_ms, rate, n);
    std::vector<double> xs(2 * size_t{n});
    for (uint32_t k = 0; k < n; ++k) {
        const double a = static_cast<double>(twist_angle(k, n, opt));
        const double c = std::cos(a), s = std::sin(a);
        const double l = read_value(form, source.data(), 2 * (range.first + uint64_t{k}));
        const double r = read_value(form, source.data(), 2 * (range.first + uint64_t{k}) + 1);
        xs[2 * k] = l * c - r * s;
        xs[2 * k + 1] = l * s + r * c;
    }
    defined_twist out;
    out.values = source;
    out.gain = opt.fit ? defined_gain(form, xs) : 1.0f;
    const double g = out.gain;
    for (uint32_t k = 0; k < n; ++k) {
        const bool edge = k < f || k >= n - f;
        const double w = k < f ? (k + 0.5) / f : (n - k - 0.5) / static_cast<double>(f);
        for (int ch = 0; ch < 2; ++ch) {
            const uint64_t at = 2 * (range.first + uint64_t{k}) + ch;
            const double o = read_value(form, source.data(), at);
            const double gx = g * xs[2 * k + ch];
            const double m = edge ? std::sin(half_pi * w) * gx + std::cos(half_pi * w) * o : gx;
            write_value(form, out.values.data(), at, m, out.clipped);
        }
    }
    return out;
}

twist_options drawn(twist_options opt, std::initializer_list<course_point> points)
{
    opt.transition = twist_transition::drawn;
    for (const course_point &p : points)
        opt.course.points[opt.course.count++] = p;
    return opt;
}

// The courses: straight and smooth, the untouched drawn course, drawn courses of a few points and
// of many, one steep and crossing zero between close points, and one beyond 1440 degrees, which
// the vector kernels leave to the straightforward steps.
struct course_case {
    const char *name;
    twist_options opt;
};

std::vector<course_case> courses()
{
    std::vector<course_point> many;
    for (int k = 0; k < course_points_max; ++k)
        many.push_back({k / (course_points_max - 1.0), 700.0 * std::sin(k * 0.9)});
    twist_options many_opt = drawn(options(true, false, true, 4), {});
    for (const course_point &p : many)
        many_opt.course.points[many_opt.course.count++] = p;
    return {
        {"linear", options(true, true, true, 3)},
        {"smooth 0-180-0", options(false, false, false, 2)},
        {"untouched drawn", drawn(options(true, true, true, 8), {})},
        {"drawn", drawn(options(true, true, true, 1), {{0, 0}, {0.25, 90}, {0.5, -45}, {1, 360}})},
        {"drawn 0-180-0 left", drawn(options(false, false, true, 3), {{0, 0}, {0.1, 500}, {0.10001, -300}, {0.7, 33.3}, {1, 540}})},
        {"drawn of 32 points", many_opt},
        {"drawn beyond 1440 degrees", drawn(options(true, true, true, 8), {{0, 0}, {0.5, 1500}, {1, 1440}})},
    };
}

}  // namespace

TEST(TwistFastOptions, PlannedTwistIsTheDefinitionForEveryOption)
{
    constexpr uint32_t frames = 30011;
    // Ranges of every kind of length: shorter than a vector, than a block, than a superblock, and
    // longer, from odd starts.
    const frame_range ranges[] = {{0, frames}, {3, 10}, {17, 80}, {100, 700}, {1001, 9194}, {5, 30005}};
    for (const form_case &fc : twist_cases::all_forms) {
        for (const values_kind kind : {values_kind::random, values_kind::full_scale}) {
            const std::vector<uint8_t> source = make_values(fc.form, frames, kind, 3);
            for (const course_case &cc : courses()) {
                for (const frame_range &range : ranges) {
                    for (const int fade_ms : {0, 5}) {
                        for (const bool fit : {false, true}) {
                            twist_options opt = cc.opt;
                            opt.fade_ms = fade_ms;
                            opt.fit = fit;
                            SCOPED_TRACE(std::string(fc.name) + (kind == values_kind::random ? ", random" : ", full scale") +
                                         ", " + cc.name + ", frames " + std::to_string(range.first) + " to " +
                                         std::to_string(range.end) + ", fade " + std::to_string(fade_ms) +
                                         (fit ? ", fit" : ""));
                            const defined_twist want = twist_as_defined(fc.form, source, range, opt);
                            const twist_forecast fc_got = forecast_twist(fc.form, source.data(), range, opt, rate);
                            std::vector<uint8_t> got = source;
                            const twist_done done = twist_values(fc.form, got.data(), range, opt, rate, nullptr);
                            ASSERT_EQ(done.gain, want.gain);
                            ASSERT_EQ(fc_got.plan.gain, want.gain);
                            ASSERT_EQ(done.clipped, want.clipped);
                            ASSERT_EQ(fc_got.clipped, want.clipped);
                            ASSERT_TRUE(got == want.values);
                        }
                    }
                }
            }
        }
    }
}

namespace {

template <typename Rules>
uint64_t steps_by(twist_kernel kernel, const twist_job_of<Rules> &job, uint64_t step_begin, uint64_t step_end)
{
    switch (kernel) {
    case twist_kernel::sse2: return twist_steps_sse2(job, step_begin, step_end);
    case twist_kernel::avx2: return twist_steps_avx2(job, step_begin, step_end);
    case twist_kernel::avx512: return twist_steps_avx512(job, step_begin, step_end);
    case twist_kernel::reference: break;
    }
    return twist_steps_reference(job, step_begin, step_end);
}

// Each kernel's steps at gains below 1 and its reach (with and without the held count) against
// the reference steps and the reference reach, at the precision of `rules`.
template <typename Rules>
void check_kernels(const Rules &rules, value_form form, const std::vector<uint8_t> &source, const twist_options &opt)
{
    using value = typename Rules::value;
    const uint32_t frames = static_cast<uint32_t>(source.size() / form.frame_bytes());
    const uint64_t parts[][2] = {{0, frames}, {1, 9}, {64, 4160}, {513, frames - 7}};
    for (const float gain : {1.0f, 0.70710677f, 0.5f, 1e-3f}) {
        for (const auto &part : parts) {
            SCOPED_TRACE("gain " + std::to_string(gain) + ", steps " + std::to_string(part[0]) + " to " +
                         std::to_string(part[1]));
            std::vector<uint8_t> want = source;
            const twist_job_of<Rules> want_job{reinterpret_cast<value *>(want.data()), 0, frames, opt, rules, gain};
            const uint64_t want_held = twist_steps_reference(want_job, part[0], part[1]);
            const twist_job_of<Rules> read_job{reinterpret_cast<value *>(const_cast<uint8_t *>(source.data())), 0,
                                               frames, opt, rules, gain};
            twist_bounds exact;
            const uint64_t exact_held = twist_bounds_reference(read_job, part[0], part[1], exact);
            for (twist_kernel kernel : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
                if (!twist_kernel_available(kernel))
                    continue;
                SCOPED_TRACE(twist_kernel_name(kernel));
                std::vector<uint8_t> got = source;
                const twist_job_of<Rules> job{reinterpret_cast<value *>(got.data()), 0, frames, opt, rules, gain};
                EXPECT_EQ(steps_by(kernel, job, part[0], part[1]), want_held);
                EXPECT_TRUE(got == want);
                for (const bool count_held : {false, true}) {
                    const twist_bounds reach = twist_reach_with(read_job, kernel, part[0], part[1], count_held);
                    EXPECT_EQ(reach.highest_high, exact.highest_high);
                    EXPECT_EQ(reach.highest_low, exact.highest_high);
                    EXPECT_EQ(reach.lowest_low, exact.lowest_low);
                    EXPECT_EQ(reach.lowest_high, exact.lowest_low);
                    EXPECT_EQ(reach.held, count_held ? exact_held : 0u);
                }
            }
        }
    }
}

}  // namespace

TEST(TwistFastOptions, KernelsAtAGainAndTheirReachAreTheReference)
{
    constexpr uint32_t frames = 20000;
    for (const form_case &fc : twist_cases::all_forms) {
        for (const values_kind kind : {values_kind::random, values_kind::full_scale}) {
            const std::vector<uint8_t> source = make_values(fc.form, frames, kind, 9);
            for (const course_case &cc : courses()) {
                SCOPED_TRACE(std::string(fc.name) + (kind == values_kind::random ? ", random" : ", full scale") + ", " +
                             cc.name);
                with_rules(fc.form, [&](const auto &rules) {
                    check_kernels(rules, fc.form, source, cc.opt);
                    return 0;
                });
            }
        }
    }
}

namespace {

// Stores the frame (l, r), each a fraction of full scale, as frame `frame` of `bytes`.
void store_frame(value_form form, std::vector<uint8_t> &bytes, uint64_t frame, double l, double r)
{
    for (int ch = 0; ch < 2; ++ch) {
        const double v = ch == 0 ? l : r;
        const uint64_t k = 2 * frame + ch;
        switch (form.prec) {
        case precision::int16:
            reinterpret_cast<uint16_t *>(bytes.data())[k] = static_cast<uint16_t>(std::lround(v * 32767.0) + 32768);
            break;
        case precision::int32:
            reinterpret_cast<int32_t *>(bytes.data())[k] =
                static_cast<int32_t>(std::lround(v * (std::ldexp(1.0, form.bits - 1) - 1.0)));
            break;
        case precision::float32: reinterpret_cast<float *>(bytes.data())[k] = static_cast<float>(v); break;
        }
    }
}

}  // namespace

TEST(TwistFastOptions, ReachFindsTheLargestValueAtAStretchsEdge)
{
    // Silence but for three frames, on a course that turns by an eighth of a turn over half a
    // stretch of the reach's 4096 steps: one at the end of the first stretch (a quarter turn in),
    // turned by its own angle to the largest value of all, and two in the middle of the second,
    // a little smaller, one positive and one negative. Turned by the angle of its stretch's
    // middle, the first frame's values are 0.71 of its largest in size: only a bound that allows
    // for the whole turn within a stretch keeps that stretch.
    constexpr uint32_t frames = 4 * 2047 * 8;
    const twist_options opt = options(true, true, true, 8);
    auto turned_to = [&](uint64_t step, double size) {
        const double a = static_cast<double>(twist_angle(static_cast<uint32_t>(step), frames, opt));
        return std::make_pair(size * std::cos(-a), size * std::sin(-a));
    };
    for (const form_case &fc : twist_cases::all_forms) {
        SCOPED_TRACE(fc.name);
        std::vector<uint8_t> source(frames * fc.form.frame_bytes());
        for (uint64_t f = 0; f < frames; ++f)
            store_frame(fc.form, source, f, 0, 0);
        const auto largest = turned_to(4095, 0.9);
        store_frame(fc.form, source, 4095, largest.first, largest.second);
        const auto high = turned_to(6144, 0.855), low = turned_to(6145, -0.855);
        store_frame(fc.form, source, 6144, high.first, high.second);
        store_frame(fc.form, source, 6145, low.first, low.second);
        with_rules(fc.form, [&](const auto &rules) {
            using value = typename std::decay_t<decltype(rules)>::value;
            const twist_job_of<std::decay_t<decltype(rules)>> job{reinterpret_cast<value *>(source.data()), 0, frames,
                                                                  opt, rules};
            twist_bounds exact;
            twist_bounds_reference(job, 0, frames, exact);
            EXPECT_GT(exact.highest_high, 1.02 * rules.full_scale() * 0.855) << "the first frame gives the largest";
            for (twist_kernel kernel : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
                if (!twist_kernel_available(kernel))
                    continue;
                const twist_bounds reach = twist_reach_with(job, kernel, 0, frames, false);
                EXPECT_EQ(reach.highest_high, exact.highest_high) << twist_kernel_name(kernel);
                EXPECT_EQ(reach.lowest_low, exact.lowest_low) << twist_kernel_name(kernel);
            }
            return 0;
        });
        twist_options fit = opt;
        fit.fit = true;
        EXPECT_EQ(plan_twist(fc.form, source.data(), {0, frames}, fit, rate).gain,
                  twist_as_defined(fc.form, source, {0, frames}, fit).gain);
    }
}
