// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform picture, read back pixel by pixel from memory bitmaps.
#include "picture.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The rows a channel's line covers, both ends included.
struct rows {
    int first;
    int last;
};

// What one value draws in a 100-row picture: the left line about row 25, the right about row 75.
struct value_rows {
    uint16_t value;
    rows left;
    rows right;
};

const value_rows value_table[] = {
    {0x0000, {1, 25}, {51, 75}},   // deflection -24, never -25: row 0 stays background
    {0x7FFF, {25, 25}, {75, 75}},  // the picture's zero
    {0x8000, {25, 25}, {75, 75}},  // silence
    {0xFFFF, {25, 50}, {75, 99}},  // +25; the right line's end row 100 is clipped
    // Deflection 0 reaches 1310 either side of 0x7FFF (100 * 1311 >= 2^17), truncating toward
    // zero on both sides.
    {0x7FFF + 1310, {25, 25}, {75, 75}},
    {0x7FFF + 1311, {25, 26}, {75, 76}},
    {0x7FFF - 1310, {25, 25}, {75, 75}},
    {0x7FFF - 1311, {24, 25}, {74, 75}},
};
constexpr int value_count = sizeof value_table / sizeof value_table[0];

class PictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_allegro(); }

    void SetUp() override
    {
        background = makecol(180, 180, 255);
        left_colour = makecol(190, 128, 128);
        right_colour = makecol(128, 190, 128);
    }

    static bitmap_ptr picture(int w = 700, int h = 100)
    {
        bitmap_ptr bmp(create_bitmap(w, h));
        if (bmp)
            clear_to_color(bmp.get(), makecol(255, 0, 0));  // anything but the background
        return bmp;
    }

    // One column as it should be: the background with the two lines over it.
    std::vector<int> column_with(int h, rows left, rows right) const
    {
        std::vector<int> col(static_cast<std::size_t>(h), background);
        for (int y = left.first; y <= left.last; ++y)
            if (y >= 0 && y < h)
                col[static_cast<std::size_t>(y)] = left_colour;
        for (int y = right.first; y <= right.last; ++y)
            if (y >= 0 && y < h)
                col[static_cast<std::size_t>(y)] = right_colour;
        return col;
    }

    int background = 0;
    int left_colour = 0;
    int right_colour = 0;
};

void PrintTo(const value_rows &v, std::ostream *os)
{
    *os << "value " << v.value << ": left rows " << v.left.first << ".." << v.left.last
        << ", right rows " << v.right.first << ".." << v.right.last;
}

class PictureValueTest : public PictureTest, public ::testing::WithParamInterface<value_rows> {};

TEST_P(PictureValueTest, EachChannelCoversTheRowsOfItsValue)
{
    const value_rows &v = GetParam();
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    // The same value in both channels of a one-frame sample: every column shows it.
    const uint16_t frame[2] = {v.value, v.value};
    draw_picture(bmp.get(), frame, 1);
    const std::vector<int> expected = column_with(100, v.left, v.right);
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
}

INSTANTIATE_TEST_SUITE_P(Values, PictureValueTest, ::testing::ValuesIn(value_table),
                         [](const auto &named) {
                             char name[16];
                             std::snprintf(name, sizeof name, "x%04X", named.param.value);
                             return std::string(name);
                         });

TEST_F(PictureTest, ChannelsAreDrawnIndependently)
{
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    const uint16_t frame[2] = {0x0000, 0xFFFF};
    draw_picture(bmp.get(), frame, 1);
    const std::vector<int> expected = column_with(100, {1, 25}, {75, 99});
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
}

TEST_F(PictureTest, SilenceIsOneDotPerChannelInEveryColumn)
{
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    const std::vector<uint16_t> silence(2 * 12345, 0x8000);
    draw_picture(bmp.get(), silence.data(), 12345);
    const std::vector<int> expected = column_with(100, {25, 25}, {75, 75});
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
}

// A sample whose frame f carries table entry f % n on the left and (f / n) % n on the right, so
// that neighbouring frames differ and so do the two channels.
std::vector<uint16_t> patterned(uint32_t frames)
{
    std::vector<uint16_t> v;
    for (uint32_t f = 0; f < frames; ++f) {
        v.push_back(value_table[f % value_count].value);
        v.push_back(value_table[(f / value_count + 3) % value_count].value);
    }
    return v;
}

TEST_F(PictureTest, SevenHundredFramesShowFrameIInColumnI)
{
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    const std::vector<uint16_t> v = patterned(700);
    draw_picture(bmp.get(), v.data(), 700);
    for (int x = 0; x < 700; ++x) {
        const auto f = static_cast<unsigned>(x);
        const std::vector<int> expected = column_with(100, value_table[f % value_count].left,
                                                      value_table[(f / value_count + 3) % value_count].right);
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
    }
}

TEST_F(PictureTest, ShortSampleRepeatsFramesAcrossColumns)
{
    // 9 frames over 700 columns: column x shows frame floor(9 * x / 700).
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    const std::vector<uint16_t> v = patterned(9);
    draw_picture(bmp.get(), v.data(), 9);
    for (int x = 0; x < 700; ++x) {
        const auto f = static_cast<unsigned>(9 * x / 700);
        const std::vector<int> expected = column_with(100, value_table[f % value_count].left,
                                                      value_table[(f / value_count + 3) % value_count].right);
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
    }
}

TEST_F(PictureTest, LongSampleShowsTheRightFrameWhere2LenColumnPasses32Bits)
{
    // 2 * len * column passes 2^32 from column 537 on (and len * column from column 1074, beyond
    // the picture). Only the frames the columns stand for are marked; all others are silent, so
    // a column that reads any other frame, or a right value as a left one, shows a dot.
    const uint32_t len = 4000000;
    std::vector<uint16_t> v(2 * static_cast<std::size_t>(len), 0x8000);
    for (int x = 0; x < 700; ++x) {
        const uint64_t f = uint64_t(len) * static_cast<uint64_t>(x) / 700;
        v[2 * f] = 0xFFFF;
        v[2 * f + 1] = 0x0000;
    }
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    draw_picture(bmp.get(), v.data(), len);
    const std::vector<int> expected = column_with(100, {25, 50}, {51, 75});
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
}

TEST_F(PictureTest, EmptySampleGivesTheBackgroundAndReadsNothing)
{
    bitmap_ptr bmp = picture();
    ASSERT_NE(bmp, nullptr);
    draw_picture(bmp.get(), nullptr, 0);
    const std::vector<int> expected(100, background);
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), expected) << "column " << x;
}

TEST_F(PictureTest, UsesThePicturesOwnSize)
{
    // 7 x 40: base rows 10 and 30; 0xFFFF deflects by 40 * 32768 / 2^17 = 10, 0x0000 by
    // trunc(-40 * 32767 / 2^17) = -9, silence by 0. Seven frames, one per column.
    bitmap_ptr bmp = picture(7, 40);
    ASSERT_NE(bmp, nullptr);
    const uint16_t v[] = {0xFFFF, 0x0000, 0x0000, 0xFFFF, 0x8000, 0x8000,
                          0xFFFF, 0xFFFF, 0x0000, 0x0000, 0x8000, 0xFFFF, 0x0000, 0x8000};
    draw_picture(bmp.get(), v, 7);
    const rows left_ffff{10, 20}, left_0000{1, 10}, left_8000{10, 10};
    const rows right_ffff{30, 39}, right_0000{21, 30}, right_8000{30, 30};
    const std::vector<std::vector<int>> expected = {
        column_with(40, left_ffff, right_0000), column_with(40, left_0000, right_ffff),
        column_with(40, left_8000, right_8000), column_with(40, left_ffff, right_ffff),
        column_with(40, left_0000, right_0000), column_with(40, left_8000, right_ffff),
        column_with(40, left_0000, right_8000),
    };
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(pixel_column(bmp.get(), x), expected[static_cast<std::size_t>(x)]) << "column " << x;
}

TEST(PictureValueIndex, IsTwiceTheFrameOfTheColumnForEveryLength)
{
    const uint32_t lengths[] = {1, 2, 699, 700, 701, 3072223, 1000000007u, 2147483648u, 4294967295u};
    for (uint32_t len : lengths) {
        uint64_t previous = 0;
        for (int column = 0; column < 700; ++column) {
            const uint64_t frame = uint64_t(len) * static_cast<uint64_t>(column) / 700;
            const uint64_t j = picture_value_index(len, column, 700);
            ASSERT_EQ(j, 2 * frame) << "len " << len << " column " << column;
            ASSERT_LE(j + 1, 2 * uint64_t(len) - 1) << "len " << len << " column " << column;
            ASSERT_GE(j, previous);
            previous = j;
        }
    }
}

TEST(PictureValueIndex, LastColumnOfTheLongestSample)
{
    // floor((2^32 - 1) * 699 / 700) = 4288831627, worked out by hand.
    EXPECT_EQ(picture_value_index(4294967295u, 699, 700), 2 * uint64_t(4288831627u));
    EXPECT_EQ(picture_value_index(4294967295u, 0, 700), 0u);
}

} // namespace

// A wider sample draws as its values without their low bits: the same picture as the 16-bit
// values those give, whatever the low bits hold. Floats beyond full scale draw at the extremes.
TEST_F(PictureTest, WiderPrecisionsDrawTheirSixteenHighBits)
{
    constexpr uint32_t frames = 3000;  // more frames than columns: a column picks its frame
    std::vector<uint16_t> v16(2 * frames);
    std::vector<int32_t> i24(2 * frames), i32(2 * frames);
    std::vector<float> f(2 * frames);
    for (uint32_t k = 0; k < 2 * frames; ++k) {
        const int s = static_cast<int>(k * 40503u % 65536u) - 32768;  // every 16-bit value's kind
        v16[k] = static_cast<uint16_t>(s + 32768);
        i24[k] = s * 256 + static_cast<int>(k % 256);       // any low bits
        i32[k] = static_cast<int32_t>(static_cast<uint32_t>(s) << 16 | (k * 977u & 0xFFFFu));
        f[k] = (static_cast<float>(s) + static_cast<float>(k % 8) / 8.0f) / 32768.0f;
    }
    const frame_range view{500, 2900};
    bitmap_ptr expected = picture();
    ASSERT_NE(expected, nullptr);
    draw_picture(expected.get(), form_int16, v16.data(), view);
    struct form_case {
        value_form form;
        const void *values;
    };
    for (const form_case &c : {form_case{form_int24, i24.data()}, form_case{form_int32, i32.data()},
                               form_case{form_float, f.data()}}) {
        SCOPED_TRACE(c.form.bits);
        bitmap_ptr got = picture();
        ASSERT_NE(got, nullptr);
        draw_picture(got.get(), c.form, c.values, view);
        for (int x = 0; x < 700; ++x)
            ASSERT_EQ(pixel_column(got.get(), x), pixel_column(expected.get(), x)) << "column " << x;
    }

    const float overs[2] = {2.5f, -7.0f};
    bitmap_ptr got = picture();
    ASSERT_NE(got, nullptr);
    draw_picture(got.get(), form_float, overs, frame_range{0, 1});
    const uint16_t extremes[2] = {0xFFFF, 0x0000};
    draw_picture(expected.get(), extremes, 1);
    for (int x = 0; x < 700; ++x)
        ASSERT_EQ(pixel_column(got.get(), x), pixel_column(expected.get(), x)) << "column " << x;
}
