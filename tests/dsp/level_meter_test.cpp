// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters' measure: a block's peak in dB of full scale at each precision, the clip
// mark, and the held peak over time until it expires.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "level_meter.h"

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr uint32_t block_frames = 1000;  // ten periods of 100 frames: a peak falls on frame 25

// A fraction of full scale of `dbfs` dB.
double at_dbfs(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

// A block of `form` whose left channel is a sine of `left` of full scale and right one of
// `right`, each rounded and held within the form's range as a file would hold them.
std::vector<unsigned char> sine_block(value_form form, double left, double right)
{
    std::vector<unsigned char> bytes(form.frame_bytes() * block_frames);
    for (uint32_t f = 0; f < block_frames; ++f) {
        const double s = std::sin(2 * pi * f / 100.0);
        for (int c = 0; c < 2; ++c) {
            const double x = (c == 0 ? left : right) * s;
            const size_t i = 2 * size_t{f} + c;
            if (form.prec == precision::float32) {
                reinterpret_cast<float *>(bytes.data())[i] = static_cast<float>(x);
                continue;
            }
            const double scale = std::ldexp(1.0, form.bits - 1);
            const double v = std::clamp(std::round(x * scale), -scale, scale - 1);
            if (form.prec == precision::int16)
                reinterpret_cast<uint16_t *>(bytes.data())[i] = static_cast<uint16_t>(static_cast<int>(v) + 32768);
            else
                reinterpret_cast<int32_t *>(bytes.data())[i] = static_cast<int32_t>(v);
        }
    }
    return bytes;
}

constexpr double silence = -std::numeric_limits<double>::infinity();

struct block_case {
    const char *name;
    value_form form;
    double left, right;             // the sines' amplitudes, fractions of full scale
    double left_dbfs, right_dbfs;   // the levels measured
    bool left_clip, right_clip;
};

const block_case block_cases[] = {
    {"16-bit full scale", form_int16, 1.0, 1.0, 0.0, 0.0, true, true},
    {"16-bit -6 dBFS left, -30 right", form_int16, at_dbfs(-6), at_dbfs(-30), -6.0, -30.0, false, false},
    {"16-bit silence", form_int16, 0.0, 0.0, silence, silence, false, false},
    {"16-bit one step below full scale", form_int16, 32766.0 / 32768, 32766.0 / 32768, -0.0005, -0.0005, false,
     false},
    {"24-bit -30 dBFS", form_int24, at_dbfs(-30), at_dbfs(-30), -30.0, -30.0, false, false},
    {"24-bit full scale right", form_int24, at_dbfs(-6), 1.0, -6.0, 0.0, false, true},
    {"32-bit -6 dBFS", form_int32, at_dbfs(-6), at_dbfs(-6), -6.0, -6.0, false, false},
    {"float -6 dBFS", form_float, at_dbfs(-6), at_dbfs(-6), -6.0, -6.0, false, false},
    {"float above 1.0", form_float, 1.5, at_dbfs(-30), 20 * std::log10(1.5), -30.0, true, false},
    {"float at 1.0", form_float, 0.5, 1.0, -6.0206, 0.0, false, true},
    {"float silence", form_float, 0.0, 0.0, silence, silence, false, false},
};

class BlockLevels : public ::testing::TestWithParam<block_case> {};

void expect_level(double measured, double expected, const char *channel)
{
    if (std::isinf(expected)) {
        EXPECT_TRUE(std::isinf(measured) && measured < 0) << channel << ": " << measured;
        return;
    }
    EXPECT_NEAR(measured, expected, 0.01) << channel;
}

TEST_P(BlockLevels, PeakInDbfsAndClip)
{
    const block_case &c = GetParam();
    const std::vector<unsigned char> block = sine_block(c.form, c.left, c.right);
    const level_meters m = measure_block(resting_meters(), c.form, block.data(), block_frames, 0);
    EXPECT_TRUE(m.measuring);
    expect_level(m.channels[0].level_dbfs, c.left_dbfs, "left");
    expect_level(m.channels[1].level_dbfs, c.right_dbfs, "right");
    // The first block's peak is the held one.
    expect_level(m.channels[0].held_dbfs, c.left_dbfs, "left held");
    expect_level(m.channels[1].held_dbfs, c.right_dbfs, "right held");
    EXPECT_EQ(m.channels[0].clipped, c.left_clip);
    EXPECT_EQ(m.channels[1].clipped, c.right_clip);
}

INSTANTIATE_TEST_SUITE_P(Forms, BlockLevels, ::testing::ValuesIn(block_cases),
                         [](const ::testing::TestParamInfo<block_case> &param) {
                             std::string name = param.param.name;
                             for (char &ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

TEST(BlockLevels, FloatsThatAreNotNumbersArePassedOver)
{
    const float not_a_number = std::numeric_limits<float>::quiet_NaN();
    const float values[] = {not_a_number, 0.25f, 0.5f, not_a_number};  // two frames, left then right
    const meter_peaks p = meter_peaks_of(form_float, values, 2);
    EXPECT_DOUBLE_EQ(p.peak[0], 0.5);
    EXPECT_DOUBLE_EQ(p.peak[1], 0.25);
    EXPECT_FALSE(p.clipped[0]);
    EXPECT_FALSE(p.clipped[1]);
}

TEST(BlockLevels, SixteenBitEndsOfTheRangeClipOnEitherSide)
{
    const uint16_t lowest[] = {0, 32768};      // -32768 left, silence right
    const uint16_t highest[] = {32768, 65535}; // silence left, +32767 right
    const meter_peaks low = meter_peaks_of(form_int16, lowest, 1);
    const meter_peaks high = meter_peaks_of(form_int16, highest, 1);
    EXPECT_TRUE(low.clipped[0]);
    EXPECT_FALSE(low.clipped[1]);
    EXPECT_DOUBLE_EQ(low.peak[0], 1.0);
    EXPECT_FALSE(high.clipped[0]);
    EXPECT_TRUE(high.clipped[1]);
    EXPECT_DOUBLE_EQ(high.peak[1], 32767.0 / 32768);
}

// A play heard block by block: at each time, a block at a level (both channels), and the
// held peak and clip mark the meters then show.
struct heard_step {
    int64_t at_ms;
    double block;  // amplitude, fraction of full scale
    double held_dbfs;
    bool clipped;
};

TEST(HeldPeak, HoldsForOneAndAHalfSecondsThenFallsBack)
{
    const heard_step steps[] = {
        {0, at_dbfs(-30), -30.0, false},
        {25, at_dbfs(-30), -30.0, false},
        {100, at_dbfs(-6), -6.0, false},     // the burst
        {125, at_dbfs(-30), -6.0, false},    // held while -30 plays
        {1000, at_dbfs(-30), -6.0, false},
        {1599, at_dbfs(-30), -6.0, false},   // 1.499 s after the burst
        {1600, at_dbfs(-30), -30.0, false},  // 1.5 s: back to what plays
        {1625, at_dbfs(-30), -30.0, false},
        {1700, at_dbfs(-12), -12.0, false},  // a higher peak is held at once
        {1800, at_dbfs(-20), -12.0, false},
        {2000, at_dbfs(-9), -9.0, false},    // and a higher one before it expires
        {3400, at_dbfs(-20), -9.0, false},
        {3500, at_dbfs(-20), -20.0, false},
        {3600, 1.0, 0.0, true},              // full scale lights the clip mark
        {3700, at_dbfs(-30), 0.0, true},
        {6000, 0.0, silence, true},          // it stays while silence plays
    };
    level_meters m = resting_meters();
    for (const heard_step &s : steps) {
        const std::vector<unsigned char> block = sine_block(form_int16, s.block, s.block);
        m = measure_block(m, form_int16, block.data(), block_frames, s.at_ms);
        for (int c = 0; c < 2; ++c) {
            SCOPED_TRACE(testing::Message() << "at " << s.at_ms << " ms, channel " << c);
            expect_level(m.channels[c].held_dbfs, s.held_dbfs, "held");
            EXPECT_LE(m.channels[c].level_dbfs, m.channels[c].held_dbfs + 1e-9);
            EXPECT_EQ(m.channels[c].clipped, s.clipped);
        }
    }
}

TEST(HeldPeak, AtRestOnlyTheClipMarksStayUntilCleared)
{
    const std::vector<unsigned char> loud = sine_block(form_int16, 1.0, at_dbfs(-6));
    level_meters m = measure_block(resting_meters(), form_int16, loud.data(), block_frames, 5000);
    ASSERT_TRUE(m.channels[0].clipped);
    ASSERT_FALSE(m.channels[1].clipped);
    m = rest_meters(m);
    EXPECT_FALSE(m.measuring);
    EXPECT_TRUE(m.channels[0].clipped);
    EXPECT_FALSE(m.channels[1].clipped);
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(std::isinf(m.channels[c].level_dbfs) && m.channels[c].level_dbfs < 0);
        EXPECT_TRUE(std::isinf(m.channels[c].held_dbfs) && m.channels[c].held_dbfs < 0);
    }
    // The next play starts its hold anew, whatever time its first block comes at.
    const std::vector<unsigned char> quiet = sine_block(form_int16, at_dbfs(-30), at_dbfs(-30));
    level_meters next = measure_block(m, form_int16, quiet.data(), block_frames, 0);
    expect_level(next.channels[0].held_dbfs, -30.0, "held after a rest");
    EXPECT_TRUE(next.channels[0].clipped);
    next = clear_clip(next, 0);
    EXPECT_FALSE(next.channels[0].clipped);
    next = measure_block(next, form_int16, quiet.data(), block_frames, 25);
    EXPECT_FALSE(next.channels[0].clipped) << "a quiet block lights no mark";
}

}  // namespace
