// SPDX-License-Identifier: GPL-3.0-or-later
// Fade edges and "keep under full scale" against their definitions in effect.h, at every
// precision; a twist carried out part by part into buffers (the preview) against the twist in
// place; the forecast's clip count and fitting gain against what the twist then does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "effect.h"
#include "sound_data.h"
#include "twist_cases.h"
#include "twist_plan.h"

using twist_cases::options;

namespace {

constexpr int rate = 44100;

// Two loud, alike channels peaking at `peak` of full scale, and a stretch of noise, as values
// of `form`, two per frame.
std::vector<uint8_t> loud_alike(value_form form, uint32_t frames, double peak)
{
    std::vector<uint8_t> bytes(frames * form.frame_bytes());
    twist_cases::random_source rnd{0x1234567};
    for (uint32_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i);
        double v[2] = {peak * std::sin(t * 0.031), peak * 0.97 * std::sin(t * 0.031 + 0.05)};
        if (i % 5000 < 300) {
            v[0] = 0.5 * rnd.unit();
            v[1] = 0.5 * rnd.unit();
        }
        for (int c = 0; c < 2; ++c) {
            const uint64_t k = 2 * uint64_t{i} + c;
            switch (form.prec) {
            case precision::int16: {
                const auto x = static_cast<int32_t>(std::floor(v[c] * 32767.0));
                reinterpret_cast<uint16_t *>(bytes.data())[k] = static_cast<uint16_t>(x + 32768);
                break;
            }
            case precision::int32: {
                const double full = std::ldexp(1.0, form.bits - 1) - 1.0;
                reinterpret_cast<int32_t *>(bytes.data())[k] = static_cast<int32_t>(std::floor(v[c] * full));
                break;
            }
            case precision::float32: reinterpret_cast<float *>(bytes.data())[k] = static_cast<float>(v[c]); break;
            }
        }
    }
    return bytes;
}

// The plain twist of effect.h, the straightforward way.
uint64_t plain_reference(value_form form, std::vector<uint8_t> &bytes, frame_range range, const twist_options &opt)
{
    return twist_cases::reference_twist(form, bytes.data(), range, opt);
}

// Value k of the bytes as the twist reads it (16-bit: less 32768).
double read_value(value_form form, const std::vector<uint8_t> &bytes, uint64_t k)
{
    switch (form.prec) {
    case precision::int16: return static_cast<double>(reinterpret_cast<const uint16_t *>(bytes.data())[k]) - 32768.0;
    case precision::int32: return reinterpret_cast<const int32_t *>(bytes.data())[k];
    case precision::float32: return reinterpret_cast<const float *>(bytes.data())[k];
    }
    return 0;
}

// A value of the edge rounded, held and counted as the twist of `form` does it, as effect.h
// words it, in the test's own terms.
double held_as_written(value_form form, double m, uint64_t &held)
{
    switch (form.prec) {
    case precision::int16: {
        float f = static_cast<float>(m + 32768.0);
        if (f < 0.0f || f > 65535.0f) {
            ++held;
            f = f < 0.0f ? 0.0f : 65535.0f;
        }
        return std::trunc(static_cast<double>(f)) - 32768.0;
    }
    case precision::int32: {
        const double top = std::ldexp(1.0, form.bits - 1);
        double y = std::nearbyint(m);
        if (y < -top || y > top - 1) {
            ++held;
            y = y < -top ? -top : top - 1;
        }
        return y;
    }
    case precision::float32: return static_cast<float>(m);
    }
    return 0;
}

// Full scale of `form`, as the forecast's peak is a fraction of it.
double full_scale(value_form form)
{
    switch (form.prec) {
    case precision::int16: return 32768.0;
    case precision::int32: return std::ldexp(1.0, form.bits - 1);
    case precision::float32: return 1.0;
    }
    return 1.0;
}

// Each value of a twist of `range` as effect.h forms it before its rounding, with the gain g:
// g * x between the edges, g_t * (g * x) + g_o * o on them.
std::vector<double> formed(value_form form, const std::vector<uint8_t> &source, frame_range range,
                           const twist_options &opt, uint32_t f, float gain)
{
    std::vector<double> out;
    const uint32_t n = range.frames();
    const double g = gain;
    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t frame = range.first + k;
        const float a = twist_angle(k, n, opt);
        const double c = std::cos(static_cast<double>(a)), s = std::sin(static_cast<double>(a));
        const double l = read_value(form, source, 2 * frame), r = read_value(form, source, 2 * frame + 1);
        const double x[2] = {l * c - r * s, l * s + r * c};
        const double o[2] = {l, r};
        const bool edge = k < f || k >= n - f;
        const double w = k < f ? (k + 0.5) / f : (n - k - 0.5) / static_cast<double>(f);
        for (int ch = 0; ch < 2; ++ch) {
            const double gx = g * x[ch];
            out.push_back(edge ? std::sin(1.5707963267948966 * w) * gx + std::cos(1.5707963267948966 * w) * o[ch]
                               : gx);
        }
    }
    return out;
}

using twist_cases::form_case;
const auto &forms = twist_cases::all_forms;

}  // namespace

TEST(TwistPlan, FadeFramesRoundAndStayWithinHalfTheRange)
{
    struct fade_case {
        int ms, rate_hz;
        uint32_t range_frames, expected;
    };
    const fade_case cases[] = {
        {0, 44100, 100000, 0},    {5, 44100, 100000, 221},  // 220.5 rounds up
        {10, 44100, 100000, 441}, {20, 48000, 100000, 960}, {50, 44100, 100000, 2205},
        {50, 96000, 100000, 4800}, {50, 44100, 3000, 1500},  {50, 44100, 3001, 1500},
        {5, 44100, 1, 0},
    };
    for (const fade_case &c : cases)
        EXPECT_EQ(twist_fade_frames(c.ms, c.rate_hz, c.range_frames), c.expected)
            << c.ms << " ms at " << c.rate_hz << " Hz over " << c.range_frames << " frames";
}

TEST(TwistPlan, EdgesAreTheDefinitionAndTheMiddleThePlainTwist)
{
    // Every frame of both fades as effect.h defines it, worked out here from the twist's angle;
    // the frames between them the plain twist's own; the frames around the range untouched.
    const uint32_t frames = 40000;
    const frame_range range{1000, 31002};
    for (const form_case &fc : forms) {
        for (const int ms : {0, 5, 50}) {
            for (const twist_options &base : {options(true, true, true, 1), options(false, false, false, 3)}) {
                twist_options opt = base;
                opt.fade_ms = ms;
                SCOPED_TRACE(std::string(fc.name) + ", " + twist_cases::describe(opt) + ", fade " + std::to_string(ms));
                const std::vector<uint8_t> source = loud_alike(fc.form, frames, 0.99);
                std::vector<uint8_t> plain = source;
                plain_reference(fc.form, plain, range, opt);
                std::vector<uint8_t> got = source;
                const twist_plan plan = plan_twist(fc.form, source.data(), range, opt, rate);
                const uint64_t clips = twist_planned(fc.form, got.data(), range, plan, nullptr);
                const uint32_t f = twist_fade_frames(ms, rate, range.frames());
                ASSERT_EQ(plan.fade_frames, f);
                const uint32_t n = range.frames();
                uint64_t expected_clips = 0;
                for (uint32_t k = 0; k < n; ++k) {
                    const uint64_t frame = range.first + k;
                    const bool edge = k < f || k >= n - f;
                    if (!edge) {
                        const size_t b = frame * fc.form.frame_bytes();
                        ASSERT_EQ(std::memcmp(got.data() + b, plain.data() + b, fc.form.frame_bytes()), 0) << "frame " << k;
                        continue;
                    }
                    const double w = k < f ? (k + 0.5) / f : (n - k - 0.5) / static_cast<double>(f);
                    const double g_t = std::sin(1.5707963267948966 * w);
                    const double g_o = std::cos(1.5707963267948966 * w);
                    const float a = twist_angle(k, n, opt);
                    const double c = std::cos(static_cast<double>(a)), s = std::sin(static_cast<double>(a));
                    const double l = read_value(fc.form, source, 2 * frame), r = read_value(fc.form, source, 2 * frame + 1);
                    const double x[2] = {l * c - r * s, l * s + r * c};
                    const double o[2] = {l, r};
                    for (int ch = 0; ch < 2; ++ch) {
                        const double m = g_t * x[ch] + g_o * o[ch];
                        const double want = held_as_written(fc.form, m, expected_clips);
                        ASSERT_EQ(read_value(fc.form, got, 2 * frame + ch), want) << "frame " << k << " channel " << ch;
                    }
                }
                if (f == 0) {
                    EXPECT_TRUE(got == plain) << "no fade is the plain twist, bit for bit";
                } else {
                    // The middle's clips: those of the plain twist over the same frames.
                    std::vector<uint8_t> middle = source;
                    const twist_plan middle_only{opt, n, 0, 1.0f};
                    uint64_t middle_clips = twist_part(fc.form, middle_only, source.data() + (range.first + f) * fc.form.frame_bytes(), f, n - f,
                                                       middle.data());
                    EXPECT_EQ(clips, expected_clips + middle_clips);
                }
                for (uint64_t b = 0; b < range.first * fc.form.frame_bytes(); ++b)
                    ASSERT_EQ(got[b], source[b]);
                for (uint64_t b = range.end * fc.form.frame_bytes(); b < got.size(); ++b)
                    ASSERT_EQ(got[b], source[b]);
            }
        }
    }
}

TEST(TwistPlan, PartsIntoBuffersEqualTheWholeInPlace)
{
    // The preview's way: the range twisted block by block into buffers of their own, blocks of
    // any length from any step, and their 16-bit heard copy; against the twist in place on every
    // core and the heard copy of the whole.
    const uint32_t frames = 300000;
    const frame_range range{2000, 290000};
    for (const form_case &fc : forms) {
        for (const bool fit : {false, true}) {
            for (const int ms : {0, 20}) {
                twist_options opt = options(false, true, false, 2);
                opt.fade_ms = ms;
                opt.fit = fit;
                SCOPED_TRACE(std::string(fc.name) + (fit ? ", fit" : "") + ", fade " + std::to_string(ms));
                const std::vector<uint8_t> source = loud_alike(fc.form, frames, 0.99);
                const twist_plan plan = plan_twist(fc.form, source.data(), range, opt, rate);
                EXPECT_EQ(plan.gain < 1.0f, fit);
                std::vector<uint8_t> whole = source;
                std::vector<uint8_t> kept(range.frames() * fc.form.frame_bytes());
                const uint64_t whole_clips = twist_planned(fc.form, whole.data(), range, plan, kept.data());
                EXPECT_EQ(std::memcmp(kept.data(), source.data() + range.first * fc.form.frame_bytes(), kept.size()), 0)
                    << "the old values are kept";
                std::vector<uint16_t> whole_heard(2 * size_t{frames});
                if (fc.form.wide())
                    listening_copy(fc.form, whole.data(), {0, frames}, whole_heard.data());

                const uint32_t lengths[] = {1, 7, 64, 333, 4096, 1023};
                uint64_t part_clips = 0;
                uint64_t step = 0;
                for (int i = 0; step < range.frames(); ++i) {
                    const uint64_t end = std::min<uint64_t>(range.frames(), step + lengths[i % 6]);
                    const uint64_t frame = range.first + step;
                    std::vector<uint8_t> block((end - step) * fc.form.frame_bytes());
                    part_clips += twist_part(fc.form, plan, source.data() + frame * fc.form.frame_bytes(), step, end,
                                             block.data());
                    ASSERT_EQ(std::memcmp(block.data(), whole.data() + frame * fc.form.frame_bytes(), block.size()), 0)
                        << "steps " << step << " to " << end;
                    if (fc.form.wide()) {
                        std::vector<uint16_t> heard(2 * (end - step));
                        listening_copy_part(fc.form, block.data(), frame, static_cast<uint32_t>(end - step), heard.data());
                        ASSERT_EQ(std::memcmp(heard.data(), whole_heard.data() + 2 * frame, heard.size() * 2), 0)
                            << "the heard copy of steps " << step << " to " << end;
                    }
                    step = end;
                }
                EXPECT_EQ(part_clips, whole_clips);
            }
        }
    }
}

TEST(TwistPlan, ForecastCountsWhatTheTwistClipsAndTheGainIsTheLargestThatFits)
{
    // Loud, alike channels at -0.1 dBFS: the twist passes full scale by up to 3 dB.
    const uint32_t frames = 200000;
    const frame_range range{500, 180000};
    for (const form_case &fc : forms) {
        for (const int ms : {0, 10, 50}) {
            for (const twist_options &base : {options(true, true, true, 1), options(false, false, false, 4)}) {
                twist_options opt = base;
                opt.fade_ms = ms;
                SCOPED_TRACE(std::string(fc.name) + ", " + twist_cases::describe(opt) + ", fade " + std::to_string(ms));
                const std::vector<uint8_t> source = loud_alike(fc.form, frames, std::pow(10.0, -0.1 / 20));

                // Without fitting: the count is the twist's own, the peak past full scale.
                const twist_forecast plain = forecast_twist(fc.form, source.data(), range, opt, rate);
                EXPECT_EQ(plain.plan.gain, 1.0f);
                std::vector<uint8_t> twisted = source;
                EXPECT_EQ(twist_planned(fc.form, twisted.data(), range, plain.plan, nullptr), plain.clipped);
                EXPECT_GT(plain.peak, 1.2);
                EXPECT_LT(plain.peak, 1.42);
                if (fc.form.prec == precision::float32)
                    EXPECT_EQ(plain.clipped, 0u) << "floats hold what passes full scale";
                else
                    EXPECT_GT(plain.clipped, 100u);

                // Fitting: the count is again the twist's own; without fades nothing is clipped,
                // and the next float up clips.
                opt.fit = true;
                const twist_forecast fitted = forecast_twist(fc.form, source.data(), range, opt, rate);
                ASSERT_LT(fitted.plan.gain, 1.0f);
                ASSERT_GT(fitted.plan.gain, 0.7f);
                twisted = source;
                EXPECT_EQ(twist_planned(fc.form, twisted.data(), range, fitted.plan, nullptr), fitted.clipped);
                if (ms > 0)
                    continue;  // the fades mix in the untouched sound, which may pass full scale
                EXPECT_EQ(fitted.clipped, 0u);
                EXPECT_LT(fitted.peak, 1.000001) << "the peak before rounding lies within one step of full scale";
                twist_plan above = fitted.plan;
                above.gain = std::nextafter(above.gain, 2.0f);
                std::vector<uint8_t> over = source;
                const uint64_t over_clips = twist_planned(fc.form, over.data(), range, above, nullptr);
                if (fc.form.prec == precision::float32) {
                    // Floats hold nothing at an end: the next gain leaves a value beyond +-1.
                    const float *v = reinterpret_cast<const float *>(over.data());
                    const float *w = reinterpret_cast<const float *>(twisted.data());
                    bool beyond = false, within = true;
                    for (uint64_t k = 2 * uint64_t{range.first}; k < 2 * uint64_t{range.end}; ++k) {
                        beyond = beyond || std::fabs(v[k]) > 1.0f;
                        within = within && std::fabs(w[k]) <= 1.0f;
                    }
                    EXPECT_TRUE(beyond);
                    EXPECT_TRUE(within);
                } else {
                    EXPECT_GE(over_clips, 1u);
                }
            }
        }
    }
}

TEST(TwistPlan, FitsWithoutChangeWhereNothingClips)
{
    // A quiet range: "keep under full scale" leaves the twist as it is, bit for bit.
    const uint32_t frames = 50000;
    const frame_range range{0, frames};
    for (const form_case &fc : forms) {
        SCOPED_TRACE(fc.name);
        const std::vector<uint8_t> source = loud_alike(fc.form, frames, 0.5);
        twist_options opt = options(true, true, true, 1);
        opt.fit = true;
        const twist_forecast fitted = forecast_twist(fc.form, source.data(), range, opt, rate);
        EXPECT_EQ(fitted.plan.gain, 1.0f);
        EXPECT_TRUE(fitted.plan.plain());
        std::vector<uint8_t> a = source, b = source;
        twist_planned(fc.form, a.data(), range, fitted.plan, nullptr);
        plain_reference(fc.form, b, range, opt);
        EXPECT_TRUE(a == b);
    }
}

TEST(TwistPlan, FadedEndsOfASustainedToneStepNoMoreThanTheTone)
{
    // A 1 kHz tone in both channels twisted 0-360 once: the range ends inverted. Without a fade
    // the sound jumps there; with one, no step across either end passes the tone's own largest.
    const uint32_t frames = 6 * rate;
    std::vector<uint16_t> tone(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int32_t>(std::lround(16000.0 * std::sin(2 * 3.141592653589793 * 1000.0 * i / rate)));
        tone[2 * i] = tone[2 * i + 1] = static_cast<uint16_t>(v + 32768);
    }
    auto largest_step = [](const std::vector<uint16_t> &v, uint64_t from_frame, uint64_t to_frame) {
        int32_t most = 0;
        for (uint64_t i = from_frame; i + 1 < to_frame; ++i)
            for (int c = 0; c < 2; ++c)
                most = std::max(most, std::abs(static_cast<int32_t>(v[2 * (i + 1) + c]) - static_cast<int32_t>(v[2 * i + c])));
        return most;
    };
    const int32_t tone_step = largest_step(tone, 0, frames);
    const frame_range range{rate, 4 * rate + 1234};
    for (const int ms : {0, 5, 10, 20, 50}) {
        SCOPED_TRACE("fade " + std::to_string(ms) + " ms");
        twist_options opt = options(true, true, true, 1);
        opt.fade_ms = ms;
        std::vector<uint16_t> got = tone;
        twist_planned(form_int16, got.data(), range, plan_twist(form_int16, got.data(), range, opt, rate), nullptr);
        const uint32_t f = twist_fade_frames(ms, rate, range.frames());
        // The steps across each end: from the last frame before the range into it, and out of
        // it into the first frame after.
        const int32_t at_start = largest_step(got, range.first - 1, range.first + 1);
        const int32_t at_end = largest_step(got, range.end - 1, range.end + 1);
        EXPECT_EQ(f, static_cast<uint32_t>(ms * rate / 1000 + (ms == 5 ? 1 : 0)));
        if (ms == 0) {
            EXPECT_GT(at_end, 2 * tone_step) << "the unfaded end jumps";
        } else {
            EXPECT_LE(at_start, tone_step);
            EXPECT_LE(at_end, tone_step);
        }
    }
}

// The forecast's peak is the largest value the twist forms: g * x between the edges and the
// fades' mixed values, not the g * x of the fade frames, which the twist never forms. With keep
// under full scale the gain comes from every g * x, those of the fades too, so a loud master
// keeps most of its level (the fades' mix may still pass full scale, and is counted).
TEST(TwistPlan, ThePeakIsTheLargestValueTheTwistForms)
{
    const uint32_t frames = 200000;
    const frame_range range{1000, 181000};
    for (const form_case &fc : forms) {
        for (const int ms : {0, 20, 50}) {
            for (const bool fit : {false, true}) {
                twist_options opt = options(true, true, true, 1);
                opt.fade_ms = ms;
                opt.fit = fit;
                SCOPED_TRACE(std::string(fc.name) + ", fade " + std::to_string(ms) + (fit ? ", fit" : ""));
                // Quieter before the last 50 ms than in them: there the twist ends inverted, the
                // fade's mix of x and o cancels, and the g * x of those frames would stand above
                // every value the twist forms.
                std::vector<uint8_t> source = loud_alike(fc.form, frames, 0.45);
                const std::vector<uint8_t> loud = loud_alike(fc.form, frames, 0.99);
                const uint64_t edge_bytes = uint64_t{twist_fade_frames(50, rate, range.frames())} * fc.form.frame_bytes();
                const uint64_t at = uint64_t{range.end} * fc.form.frame_bytes() - edge_bytes;
                std::copy(loud.begin() + at, loud.begin() + at + edge_bytes, source.begin() + at);
                const twist_forecast got = forecast_twist(fc.form, source.data(), range, opt, rate);
                double peak = 0;
                for (const double v : formed(fc.form, source, range, opt, got.plan.fade_frames, got.plan.gain))
                    peak = std::max(peak, std::fabs(v));
                EXPECT_EQ(got.peak, peak / full_scale(fc.form));
                if (fit) {
                    EXPECT_GT(got.plan.gain, 0.7f) << "a loud master keeps most of its level";
                }
            }
        }
    }
}
