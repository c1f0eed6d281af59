// SPDX-License-Identifier: GPL-3.0-or-later
// The block summaries, the peaks of view columns read from them, checked against a scan of
// every frame, and the peaks picture read back pixel by pixel from memory bitmaps.
#include "peaks_picture.h"
#include "field_picture.h"

#include "allegro_env.h"
#include "picture.h"
#include "sound_data.h"
#include "twist_cases.h"
#include "twist_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <ostream>
#include <vector>

namespace {

// A sample with something to tell every stretch apart: each 257 frames (which no block or column
// lines up with) get their own loudness and offset per channel, the frames between are noise of
// that loudness about that offset, and about one value in a thousand is 0x0000 or 0xFFFF, so
// that a frame missed or read twice changes the lowest, the highest or the RMS of its column.
std::vector<uint16_t> varied_sample(uint32_t len_frames, uint64_t seed = 1)
{
    std::vector<uint16_t> values(2 * static_cast<size_t>(len_frames));
    uint64_t state = seed * 0x9E3779B97F4A7C15u + 1;
    const auto next = [&state] {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Du;
    };
    int64_t loudness[2] = {0, 0}, offset[2] = {0, 0};
    for (size_t f = 0; f < len_frames; ++f)
        for (size_t ch = 0; ch < 2; ++ch) {
            if (f % 257 == 0) {
                loudness[ch] = static_cast<int64_t>(next() >> 49);  // 0 .. 32767
                offset[ch] = static_cast<int64_t>(next() >> 50) - 8192;
            }
            const uint64_t r = next();
            const auto spread = static_cast<uint64_t>(2 * loudness[ch] + 1);
            int64_t v = 32768 + offset[ch] + static_cast<int64_t>((r >> 20) % spread) - loudness[ch];
            if (r % 1000 == 0)
                v = (r >> 10) % 2 ? 0xFFFF : 0x0000;
            values[2 * f + ch] = static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 0xFFFF));
        }
    return values;
}

// The peaks of frames [first, end) read one by one, as the picture defines them.
column_peaks scan_peaks(const std::vector<uint16_t> &values, uint32_t first, uint32_t end)
{
    column_peaks p{{0xFFFF, 0xFFFF}, {0, 0}, {0, 0}};
    uint64_t squares[2] = {0, 0};
    for (size_t f = first; f < end; ++f)
        for (size_t ch = 0; ch < 2; ++ch) {
            const uint16_t v = values[2 * f + ch];
            p.low[ch] = std::min(p.low[ch], v);
            p.high[ch] = std::max(p.high[ch], v);
            const int64_t s = static_cast<int64_t>(v) - 32768;
            squares[ch] += static_cast<uint64_t>(s * s);
        }
    for (size_t ch = 0; ch < 2; ++ch)
        p.rms[ch] = std::sqrt(static_cast<double>(squares[ch]) / static_cast<double>(end - first));
    return p;
}

// The frames view column `column` of `width` stands for: floor(n * c / width) from the view's
// first up to that of the next column, or the one frame at its start when that is empty.
frame_range expected_column(frame_range view, int column, int width = view_columns)
{
    const uint64_t n = view.end - view.first;
    const auto w = static_cast<uint64_t>(width);
    const auto first = static_cast<uint32_t>(view.first + n * static_cast<uint64_t>(column) / w);
    auto end = static_cast<uint32_t>(view.first + n * static_cast<uint64_t>(column + 1) / w);
    if (end == first)
        end = first + 1;
    return {first, end};
}

::testing::AssertionResult same_peaks(const column_peaks &got, const column_peaks &expected)
{
    for (int ch = 0; ch < 2; ++ch)
        if (got.low[ch] != expected.low[ch] || got.high[ch] != expected.high[ch] ||
            got.rms[ch] != expected.rms[ch])
            return ::testing::AssertionFailure()
                   << "channel " << ch << ": low " << got.low[ch] << " high " << got.high[ch]
                   << " rms " << got.rms[ch] << ", expected low " << expected.low[ch] << " high "
                   << expected.high[ch] << " rms " << expected.rms[ch];
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_block(const block_peaks &got, const block_peaks &expected)
{
    for (int ch = 0; ch < 2; ++ch)
        if (got.low[ch] != expected.low[ch] || got.high[ch] != expected.high[ch] ||
            got.sum_squares[ch] != expected.sum_squares[ch])
            return ::testing::AssertionFailure()
                   << "channel " << ch << ": low " << got.low[ch] << " high " << got.high[ch]
                   << " squares " << got.sum_squares[ch] << ", expected low " << expected.low[ch]
                   << " high " << expected.high[ch] << " squares " << expected.sum_squares[ch];
    return ::testing::AssertionSuccess();
}

// The summary of frames [first, end) read one by one.
block_peaks scan_block(const std::vector<uint16_t> &values, uint32_t first, uint32_t end)
{
    block_peaks b{{0xFFFF, 0xFFFF}, {0, 0}, {0, 0}};
    for (size_t f = first; f < end; ++f)
        for (size_t ch = 0; ch < 2; ++ch) {
            const uint16_t v = values[2 * f + ch];
            b.low[ch] = std::min(b.low[ch], v);
            b.high[ch] = std::max(b.high[ch], v);
            const int64_t s = static_cast<int64_t>(v) - 32768;
            b.sum_squares[ch] += static_cast<uint64_t>(s * s);
        }
    return b;
}

// ---------------------------------------------------------------------------------------------
// The blocks.

// Lengths about the block size, and one of 3000 blocks, which are summarised in parts on threads
// of their own.
const uint32_t block_lengths[] = {0, 1, 7, 1023, 1024, 1025, 3 * 1024 + 517, 3000 * 1024 + 5};

class PeaksBlocksTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PeaksBlocksTest, EachBlockSummarisesItsFramesTheLastOneRagged)
{
    const uint32_t len = GetParam();
    const std::vector<uint16_t> values = varied_sample(len);
    peak_blocks blocks;
    blocks.build(values.data(), len);
    EXPECT_EQ(blocks.frames(), len);
    ASSERT_EQ(blocks.block_count(), (uint64_t(len) + 1023) / 1024);
    for (uint32_t b = 0; b < blocks.block_count(); ++b) {
        const uint32_t end = std::min(b * 1024 + 1024, len);
        ASSERT_TRUE(same_block(blocks.block(b), scan_block(values, b * 1024, end)))
            << "block " << b << " of " << len << " frames";
    }

    blocks.clear();
    EXPECT_EQ(blocks.frames(), 0u);
    EXPECT_EQ(blocks.block_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PeaksLengths, PeaksBlocksTest, ::testing::ValuesIn(block_lengths));

TEST(PeaksBlocks, ExtremesAndTheirSquares)
{
    // 0x0000 is -32768, the largest square, 2^30; 0xFFFF is +32767; 0x8000 is silence.
    const std::vector<uint16_t> values = {0x0000, 0xFFFF, 0xFFFF, 0x8000, 0x8000, 0x0000};
    peak_blocks blocks;
    blocks.build(values.data(), 3);
    ASSERT_EQ(blocks.block_count(), 1u);
    const block_peaks &b = blocks.block(0);
    EXPECT_EQ(b.low[0], 0x0000);
    EXPECT_EQ(b.high[0], 0xFFFF);
    EXPECT_EQ(b.low[1], 0x0000);
    EXPECT_EQ(b.high[1], 0xFFFF);
    EXPECT_EQ(b.sum_squares[0], (uint64_t(1) << 30) + uint64_t(32767) * 32767);
    EXPECT_EQ(b.sum_squares[1], uint64_t(32767) * 32767 + (uint64_t(1) << 30));
}

TEST(PeaksBlocks, AWholeBlockOfTheLoudestValue)
{
    // 1024 squares of 2^30 each: 2^40, beyond 32 bits.
    const std::vector<uint16_t> values(2 * 1024, 0x0000);
    peak_blocks blocks;
    blocks.build(values.data(), 1024);
    ASSERT_EQ(blocks.block_count(), 1u);
    EXPECT_EQ(blocks.block(0).sum_squares[0], uint64_t(1) << 40);
    EXPECT_EQ(blocks.block(0).sum_squares[1], uint64_t(1) << 40);
}

// update() after the frames of `changed` changed, against a build of the changed sample.
struct update_case {
    const char *name;
    uint32_t len_frames;
    frame_range changed;
};

void PrintTo(const update_case &c, std::ostream *os)
{
    *os << c.name << ": " << c.len_frames << " frames, changed " << c.changed.first << " .. "
        << c.changed.end;
}

constexpr uint32_t update_len = 10 * 1024 + 300;  // the last block holds 300 frames

const update_case update_table[] = {
    {"FirstFrame", update_len, {0, 1}},
    {"LastFrame", update_len, {update_len - 1, update_len}},
    {"RaggedEnd", update_len, {update_len - 10, update_len}},
    {"PastTheEnd", update_len, {update_len - 5, update_len + 100}},
    {"WholeLastBlock", update_len, {10 * 1024, update_len}},
    {"AcrossABlockBoundary", update_len, {1000, 1050}},
    {"OneWholeBlock", update_len, {2048, 3072}},
    {"EndOneIntoTheNextBlock", update_len, {3000, 3073}},
    {"StartOnTheLastFrameOfABlock", update_len, {4095, 4200}},
    {"ManyBlocks", update_len, {517, 9000}},
    {"Everything", update_len, {0, update_len}},
    {"WithinOneBlockOfAShortSample", 700, {100, 200}},
    {"ManyBlocksInParts", 3000 * 1024 + 5, {100, 3000 * 1024}},
};

class PeaksUpdateTest : public ::testing::TestWithParam<update_case> {};

TEST_P(PeaksUpdateTest, EqualsAFreshBuild)
{
    const update_case &c = GetParam();
    std::vector<uint16_t> values = varied_sample(c.len_frames, 1);
    peak_blocks blocks;
    blocks.build(values.data(), c.len_frames);

    // Other values in the changed frames: those of another sample, with the loudest values at
    // both ends of the range so that its blocks' lowest and highest change too.
    const std::vector<uint16_t> other = varied_sample(c.len_frames, 2);
    const uint32_t end = std::min(c.changed.end, c.len_frames);
    for (size_t k = 2 * size_t(c.changed.first); k < 2 * size_t(end); ++k)
        values[k] = other[k];
    values[2 * size_t(c.changed.first)] = 0x0000;
    values[2 * size_t(end) - 1] = 0xFFFF;
    blocks.update(values.data(), c.changed);

    peak_blocks fresh;
    fresh.build(values.data(), c.len_frames);
    EXPECT_EQ(blocks.frames(), fresh.frames());
    ASSERT_EQ(blocks.block_count(), fresh.block_count());
    for (uint32_t b = 0; b < fresh.block_count(); ++b)
        ASSERT_TRUE(same_block(blocks.block(b), fresh.block(b))) << "block " << b;
}

INSTANTIATE_TEST_SUITE_P(PeaksRanges, PeaksUpdateTest, ::testing::ValuesIn(update_table),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(PeaksUpdate, AnEmptyRangeOrOneOutsideTheSampleChangesNothing)
{
    const std::vector<uint16_t> values = varied_sample(3000);
    peak_blocks blocks;
    blocks.build(values.data(), 3000);
    // Values the blocks would take if they were summarised again.
    const std::vector<uint16_t> silence(2 * 3000, 0x8000);
    blocks.update(silence.data(), {1500, 1500});
    blocks.update(silence.data(), {3000, 4000});
    for (uint32_t b = 0; b < blocks.block_count(); ++b) {
        const uint32_t end = std::min(b * 1024 + 1024, 3000u);
        ASSERT_TRUE(same_block(blocks.block(b), scan_block(values, b * 1024, end))) << "block " << b;
    }
}

// ---------------------------------------------------------------------------------------------
// The peaks of columns.

TEST(PeaksColumnFrames, FollowTheViewScale)
{
    // 1400 frames from frame 5: two frames a column.
    for (int c = 0; c < 700; ++c) {
        const frame_range f = column_frames({5, 1405}, c);
        ASSERT_EQ(f.first, 5u + 2u * static_cast<uint32_t>(c)) << "column " << c;
        ASSERT_EQ(f.end, f.first + 2) << "column " << c;
    }
    // 9 frames: one frame each, frame floor(9 * c / 700), so that no column is blank.
    for (int c = 0; c < 700; ++c) {
        const frame_range f = column_frames({100, 109}, c);
        ASSERT_EQ(f.first, 100u + static_cast<uint32_t>(9 * c / 700)) << "column " << c;
        ASSERT_EQ(f.end, f.first + 1) << "column " << c;
    }
    // Other widths; the columns tile the view.
    EXPECT_EQ(column_frames({0, 10}, 2, 4).first, 5u);
    EXPECT_EQ(column_frames({0, 10}, 2, 4).end, 7u);
    EXPECT_EQ(column_frames({0, 10}, 3, 4).end, 10u);
    // An empty view stands for no frames.
    EXPECT_EQ(column_frames({7, 7}, 0).frames(), 0u);
}

// A view of a sample of `len_frames` frames.
struct view_case {
    const char *name;
    uint32_t len_frames;
    frame_range view;
};

void PrintTo(const view_case &c, std::ostream *os)
{
    *os << c.name << ": " << c.len_frames << " frames, view " << c.view.first << " .. " << c.view.end;
}

const view_case view_table[] = {
    // Fewer frames than columns: several columns show the same frame.
    {"NineFrames", 9, {0, 9}},
    {"FewerFramesThanColumnsAcrossABlockBoundary", 3000, {1020, 1030}},
    {"SixHundredNinetyNineFrames", 699, {0, 699}},
    // About one frame a column.
    {"SevenHundredFrames", 700, {0, 700}},
    {"SevenHundredOneFrames", 701, {0, 701}},
    {"SevenHundredFramesFromTheLastOfABlock", 5000, {1023, 1723}},
    // A few frames a column: columns inside one block, others across a boundary.
    {"ThousandFramesAcrossBoundaries", 5000, {1000, 2000}},
    {"ColumnsInsideOneBlock", 400000, {100, 350100}},
    // About a block a column, lined up with the blocks or not.
    {"OneBlockAColumn", 700 * 1024, {0, 700 * 1024}},
    {"ABitMoreThanABlockAColumn", 700 * 1024 + 1, {0, 700 * 1024 + 1}},
    {"TwoBlocksAColumnOffset", 1500 * 1024, {333, 333 + 1400 * 1024}},
    // Many blocks a column; the last block of the sample is ragged.
    {"ManyBlocksRaggedEnd", 3 * 700 * 1024 + 517, {0, 3 * 700 * 1024 + 517}},
    {"ManyBlocksEndingAtTheRaggedEnd", 3 * 700 * 1024 + 517, {123457, 3 * 700 * 1024 + 517}},
    {"ManyBlocksEndingInsideABlock", 3 * 700 * 1024 + 517, {5, 2 * 700 * 1024 + 7}},
    {"SampleShorterThanABlock", 1000, {0, 1000}},
};

class PeaksColumnTest : public ::testing::TestWithParam<view_case> {};

TEST_P(PeaksColumnTest, EveryColumnEqualsAScanOfItsFrames)
{
    const view_case &c = GetParam();
    const std::vector<uint16_t> values = varied_sample(c.len_frames);
    peak_blocks blocks;
    blocks.build(values.data(), c.len_frames);
    std::vector<column_peaks> all(view_columns);
    peaks_of_columns(values.data(), blocks, c.view, all.data());
    for (int col = 0; col < view_columns; ++col) {
        const frame_range f = expected_column(c.view, col);
        const column_peaks expected = scan_peaks(values, f.first, f.end);
        ASSERT_TRUE(same_peaks(peaks_of_column(values.data(), blocks, c.view, col), expected))
            << "column " << col << ", frames " << f.first << " .. " << f.end;
        ASSERT_TRUE(same_peaks(all[static_cast<size_t>(col)], expected))
            << "all columns at once: column " << col << ", frames " << f.first << " .. " << f.end;
    }
}

INSTANTIATE_TEST_SUITE_P(PeaksViews, PeaksColumnTest, ::testing::ValuesIn(view_table),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(PeaksColumn, WholeBlocksAreReadFromTheSummaries)
{
    // Summaries of silence over values at full scale: the columns of two whole blocks each show
    // silence, so none of their frames is read one by one.
    const uint32_t len = 700 * 2048;
    const std::vector<uint16_t> silence(2 * size_t(len), 0x8000);
    const std::vector<uint16_t> loud(2 * size_t(len), 0xFFFF);
    peak_blocks blocks;
    blocks.build(silence.data(), len);
    const column_peaks quiet{{0x8000, 0x8000}, {0x8000, 0x8000}, {0.0, 0.0}};
    for (int col = 0; col < view_columns; ++col)
        ASSERT_TRUE(same_peaks(peaks_of_column(loud.data(), blocks, whole_view(len), col), quiet))
            << "column " << col;
}

TEST(PeaksColumn, WithoutBlocksEveryFrameIsRead)
{
    const uint32_t len = 5 * 1024 + 3;
    const std::vector<uint16_t> values = varied_sample(len);
    peak_blocks cleared;
    cleared.build(values.data(), len);
    cleared.clear();
    const frame_range ranges[] = {{0, len}, {1, 2}, {1000, 4100}, {2048, 3072}};
    for (const frame_range &r : ranges)
        EXPECT_TRUE(same_peaks(peaks_of_frames(values.data(), cleared, r),
                               scan_peaks(values, r.first, r.end)))
            << "frames " << r.first << " .. " << r.end;
}

TEST(PeaksColumn, NoFramesGiveSilence)
{
    const std::vector<uint16_t> values = varied_sample(100);
    peak_blocks blocks;
    blocks.build(values.data(), 100);
    const column_peaks quiet{{0x8000, 0x8000}, {0x8000, 0x8000}, {0.0, 0.0}};
    EXPECT_TRUE(same_peaks(peaks_of_frames(values.data(), blocks, {50, 50}), quiet));
    EXPECT_TRUE(same_peaks(peaks_of_column(values.data(), blocks, {50, 50}, 3), quiet));
}

// ---------------------------------------------------------------------------------------------
// The picture.

// Rows first .. last, both included; first > last for none.
struct rows {
    int first;
    int last;
};

class PeaksPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_allegro(); }

    void SetUp() override
    {
        background = makecol(180, 180, 255);
        line_colour[0] = makecol(190, 128, 128);
        line_colour[1] = makecol(128, 190, 128);
        rms_colour[0] = makecol(140, 70, 70);
        rms_colour[1] = makecol(70, 140, 70);
    }

    static bitmap_ptr picture(int w, int h)
    {
        bitmap_ptr bmp(create_bitmap_ex(32, w, h));
        if (bmp)
            clear_to_color(bmp.get(), makecol(255, 0, 0));  // anything but the background
        return bmp;
    }

    // One column as it should be: the background, each channel's line and over it its RMS band.
    std::vector<int> column_with(int h, rows left_line, rows left_rms, rows right_line,
                                 rows right_rms) const
    {
        std::vector<int> col(static_cast<size_t>(h), background);
        const auto paint = [&](rows r, int colour) {
            for (int y = std::max(r.first, 0); y <= std::min(r.last, h - 1); ++y)
                col[static_cast<size_t>(y)] = colour;
        };
        paint(left_line, line_colour[0]);
        paint(left_rms, rms_colour[0]);
        paint(right_line, line_colour[1]);
        paint(right_rms, rms_colour[1]);
        return col;
    }

    int background = 0;
    int line_colour[2] = {0, 0};
    int rms_colour[2] = {0, 0};
};

// Four frames, the same in both channels, and the rows they draw in a 100-row picture, left
// channel (base row 25); the right channel (base row 75) draws the same 50 rows lower.
struct four_frames_rows {
    const char *name;
    uint16_t values[4];
    rows line;
    rows rms;
};

const four_frames_rows four_frames_table[] = {
    // Silence: one row at the base, in the RMS colour (r = 0).
    {"Silence", {0x8000, 0x8000, 0x8000, 0x8000}, {25, 25}, {25, 25}},
    // +32767: deflection trunc(100 * 32767 / 2^17) = 24, up; RMS 16383.5: r = 12.
    {"OnePositivePeak", {0xFFFF, 0x8000, 0x8000, 0x8000}, {1, 25}, {13, 25}},
    // -32768: deflection -25, down to row 50; RMS 16384: r = trunc(12.5) = 12.
    {"OneNegativePeak", {0x0000, 0x8000, 0x8000, 0x8000}, {25, 50}, {25, 37}},
    // Both: rows 1 .. 50; RMS sqrt((32767^2 + 32768^2) / 4) = 23170.1: r = 17.
    {"BothPeaks", {0xFFFF, 0x0000, 0x8000, 0x8000}, {1, 50}, {8, 42}},
    // A positive constant is drawn above the base (deflection 12) and a negative one below.
    {"PositiveConstant", {0xC000, 0xC000, 0xC000, 0xC000}, {13, 13}, {13, 13}},
    {"NegativeConstant", {0x4000, 0x4000, 0x4000, 0x4000}, {37, 37}, {37, 37}},
    // Deflections truncate toward zero: 1311 is the least value one row from the base (100 * 1311
    // >= 2^17) either way; 1310 none. RMS 655.5 and 655: r = 0.
    {"PlusOneRow", {0x8000 + 1311, 0x8000, 0x8000, 0x8000}, {24, 25}, {25, 25}},
    {"MinusOneRow", {0x8000 - 1311, 0x8000, 0x8000, 0x8000}, {25, 26}, {25, 25}},
    {"MinusLessThanARow", {0x8000 - 1310, 0x8000, 0x8000, 0x8000}, {25, 25}, {25, 25}},
};

void PrintTo(const four_frames_rows &r, std::ostream *os)
{
    *os << r.name << ": line rows " << r.line.first << ".." << r.line.last << ", RMS rows "
        << r.rms.first << ".." << r.rms.last;
}

class PeaksPictureRowsTest : public PeaksPictureTest,
                             public ::testing::WithParamInterface<four_frames_rows> {};

TEST_P(PeaksPictureRowsTest, EachChannelDrawsItsLineAndRmsBand)
{
    const four_frames_rows &r = GetParam();
    std::vector<uint16_t> values;
    for (uint16_t v : r.values) {
        values.push_back(v);
        values.push_back(v);
    }
    peak_blocks blocks;
    blocks.build(values.data(), 4);
    // One column of the four frames.
    bitmap_ptr bmp = picture(1, 100);
    ASSERT_NE(bmp, nullptr);
    draw_peaks_picture(bmp.get(), values.data(), blocks, {0, 4});
    const rows right_line{r.line.first + 50, r.line.last + 50};
    const rows right_rms{r.rms.first + 50, r.rms.last + 50};
    EXPECT_EQ(pixel_column(bmp.get(), 0), column_with(100, r.line, r.rms, right_line, right_rms));
}

INSTANTIATE_TEST_SUITE_P(PeaksValues, PeaksPictureRowsTest, ::testing::ValuesIn(four_frames_table),
                         [](const auto &named) { return std::string(named.param.name); });

// Full scale is a quarter of the picture's height at any height, q = h / 4 rows: the frames
// +32767 and -32768 (and silence twice) draw each channel from q - 1 rows above its base to q
// rows below it, and their RMS, 23170.1, r = trunc(q * 0.7071) rows either way. The left base is
// row h / 4, the right 3 * h / 4.
TEST_F(PeaksPictureTest, FullScaleIsAQuarterOfTheHeightAtAnyHeight)
{
    struct height_case {
        int h;
        rows left_line, left_rms, right_line, right_rms;
    };
    const height_case cases[] = {
        {100, {1, 50}, {8, 42}, {51, 100}, {58, 92}},
        {102, {1, 50}, {8, 42}, {52, 101}, {59, 93}},  // q = 25, not 102 / 4 = 25.5
        {103, {1, 50}, {8, 42}, {53, 102}, {60, 94}},
        {60, {1, 30}, {5, 25}, {31, 60}, {35, 55}},     // q = 15: r = trunc(10.6)
        {8, {1, 4}, {1, 3}, {5, 8}, {5, 7}},            // q = 2: r = trunc(1.41)
    };
    const uint16_t frames[4] = {0xFFFF, 0x0000, 0x8000, 0x8000};
    std::vector<uint16_t> values;
    for (uint16_t v : frames) {
        values.push_back(v);
        values.push_back(v);
    }
    peak_blocks blocks;
    blocks.build(values.data(), 4);
    for (const height_case &c : cases) {
        SCOPED_TRACE(c.h);
        bitmap_ptr bmp = picture(1, c.h);
        ASSERT_NE(bmp, nullptr);
        draw_peaks_picture(bmp.get(), values.data(), blocks, {0, 4});
        EXPECT_EQ(pixel_column(bmp.get(), 0), column_with(c.h, c.left_line, c.left_rms, c.right_line, c.right_rms));
    }
}

// A tone burst: the frames `burst` of the left channel loud (+32767, 0, -32767, 0 over and
// over), all else quiet noise within 1000 of silence, less than a row from the base.
std::vector<uint16_t> tone_burst(uint32_t len_frames, frame_range burst)
{
    std::vector<uint16_t> values(2 * size_t(len_frames));
    uint32_t state = 12345;
    for (size_t k = 0; k < values.size(); ++k) {
        state = state * 1664525u + 1013904223u;
        values[k] = static_cast<uint16_t>(0x8000 - 1000 + (state >> 16) % 2001);
    }
    const uint16_t cycle[4] = {0x8000 + 32767, 0x8000, 0x8000 - 32767, 0x8000};
    for (uint32_t f = burst.first; f < burst.end; ++f)
        values[2 * size_t(f)] = cycle[(f - burst.first) % 4];
    return values;
}

TEST_F(PeaksPictureTest, ToneBurstIsTallWhereItIsAndFlatElsewhere)
{
    // 70 columns of two blocks each; the burst fills columns 30 .. 33. There the left line runs
    // from row 25 - 24 to 25 + 24 and its RMS, 32767 / sqrt(2), gives r = trunc(17.68) = 17;
    // elsewhere both channels are one row at the base, in the RMS colour.
    const uint32_t len = 70 * 2048;
    const std::vector<uint16_t> values = tone_burst(len, {30 * 2048, 34 * 2048});
    peak_blocks blocks;
    blocks.build(values.data(), len);
    bitmap_ptr bmp = picture(70, 100);
    ASSERT_NE(bmp, nullptr);
    draw_peaks_picture(bmp.get(), values.data(), blocks, whole_view(len));
    const std::vector<int> tall = column_with(100, {1, 49}, {8, 42}, {75, 75}, {75, 75});
    const std::vector<int> flat = column_with(100, {25, 25}, {25, 25}, {75, 75}, {75, 75});
    for (int x = 0; x < 70; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), x >= 30 && x < 34 ? tall : flat) << "column " << x;
}

TEST_F(PeaksPictureTest, ColumnsPartlyOverABurstShowItsFullPeaks)
{
    // The burst starts and ends inside columns (and inside blocks) of a zoomed view: the two
    // columns holding only part of it reach rows 1 and 49 as those wholly inside it do.
    const uint32_t len = 400000;
    const frame_range burst = {150001, 153003};
    const std::vector<uint16_t> values = tone_burst(len, burst);
    peak_blocks blocks;
    blocks.build(values.data(), len);
    const frame_range view = {100003, 100003 + 50 * 1500};  // 1500 frames a column
    bitmap_ptr bmp = picture(50, 100);
    ASSERT_NE(bmp, nullptr);
    draw_peaks_picture(bmp.get(), values.data(), blocks, view);
    for (int x = 0; x < 50; ++x) {
        const frame_range f = expected_column(view, x, 50);
        const bool loud = f.first < burst.end && f.end > burst.first;
        const std::vector<int> col = pixel_column(bmp.get(), x);
        EXPECT_EQ(col[0], background) << "column " << x;
        EXPECT_EQ(col[50], background) << "column " << x;
        EXPECT_EQ(col[25], rms_colour[0]) << "column " << x;
        if (loud) {
            EXPECT_EQ(col[1], line_colour[0]) << "column " << x;
            EXPECT_EQ(col[49], line_colour[0]) << "column " << x;
        } else {
            for (int y = 1; y <= 49; ++y) {
                if (y != 25) {
                    ASSERT_EQ(col[static_cast<size_t>(y)], background)
                        << "column " << x << " row " << y;
                }
            }
        }
        EXPECT_EQ(col[75], rms_colour[1]) << "column " << x;
    }
}

TEST_F(PeaksPictureTest, NoSampleGivesTheBackground)
{
    const std::vector<uint16_t> values = tone_burst(5000, {0, 5000});
    peak_blocks blocks;
    blocks.build(values.data(), 5000);
    const std::vector<int> empty(40, background);
    bitmap_ptr bmp = picture(20, 40);
    ASSERT_NE(bmp, nullptr);
    draw_peaks_picture(bmp.get(), nullptr, blocks, whole_view(5000));
    for (int x = 0; x < 20; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), empty) << "no values, column " << x;
    clear_to_color(bmp.get(), makecol(255, 0, 0));
    draw_peaks_picture(bmp.get(), values.data(), blocks, {2500, 2500});
    for (int x = 0; x < 20; ++x)
        ASSERT_EQ(pixel_column(bmp.get(), x), empty) << "empty view, column " << x;
}

TEST_F(PeaksPictureTest, FloatValuesBeyondFullScaleMarkTheirColumnsAndChannel)
{
    // Overs at a block's middle (left) and at a column's ragged end inside a block (right); the
    // 16-bit copy holds both at the extremes, as every other loud frame.
    const uint32_t len = 40 * 1500;
    std::vector<float> floats(2 * size_t(len), 0.25f);
    std::vector<uint16_t> values(floats.size(), 0x8000 + 8192);
    const uint32_t left_over = 7 * 1500 + 700, right_over = 21 * 1500 + 1499;
    floats[2 * size_t(left_over)] = 2.0f;
    floats[2 * size_t(right_over) + 1] = -1.0001f;
    values[2 * size_t(left_over)] = 0xFFFF;
    values[2 * size_t(right_over) + 1] = 0;
    peak_blocks blocks;
    blocks.build(values.data(), len);
    blocks.mark_overs(floats.data(), {0, len});
    bitmap_ptr marked = picture(40, 100), plain = picture(40, 100);
    ASSERT_NE(marked, nullptr);
    ASSERT_NE(plain, nullptr);
    draw_peaks_picture(marked.get(), values.data(), blocks, whole_view(len), floats.data());
    draw_peaks_picture(plain.get(), values.data(), blocks, whole_view(len));
    const int over = makecol(230, 40, 40);
    for (int x = 0; x < 40; ++x) {
        const std::vector<int> got = pixel_column(marked.get(), x), without = pixel_column(plain.get(), x);
        const unsigned bits = overs_of_frames(floats.data(), blocks, expected_column(whole_view(len), x, 40));
        EXPECT_EQ(bits, x == 7 ? 1u : x == 21 ? 2u : 0u) << "column " << x;
        for (size_t y = 0; y < got.size(); ++y) {
            const bool in_over_half = (x == 7 && y < 50) || (x == 21 && y >= 50);
            const bool line = without[y] == line_colour[y < 50 ? 0 : 1];
            ASSERT_EQ(got[y], in_over_half && line ? over : without[y]) << "column " << x << " row " << y;
        }
    }
    // A twist that takes the over back: marking the changed frames again clears its block.
    floats[2 * size_t(left_over)] = 0.5f;
    blocks.mark_overs(floats.data(), {left_over, left_over + 2});
    EXPECT_EQ(overs_of_frames(floats.data(), blocks, {0, len}), 2u);
}

}  // namespace

// The strip while previewing: the classic picture and the peaks view of the sample with the
// range drawn as the twist would make it are, pixel for pixel, those of the twisted sample, in
// views over the whole, across an edge of the range and inside it; the sample stays as it was.
TEST_F(PeaksPictureTest, APreviewDrawsWhatTheTwistedSampleWould)
{
    const uint32_t frames = 250000;
    const frame_range range{30000, 210000};
    const frame_range views[] = {{0, frames}, {200000, 230000}, {100000, 100350}, {25000, 125000}};
    for (const value_form form : {form_int16, form_int24, form_float}) {
        SCOPED_TRACE(form.bits);
        std::vector<unsigned char> data(frames * form.frame_bytes());
        for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
            const double v = 0.95 * std::sin(0.0007 * static_cast<double>(k / 2) * (k % 2 ? 1.3 : 1.0));
            twist_cases::store_tone_value(form, data.data(), k, v);
        }
        twist_options opt;
        opt.n = 2;
        opt.fade_ms = 20;
        const twist_plan plan = plan_twist(form, data.data(), range, opt, 44100);
        std::vector<unsigned char> twisted = data;
        twist_planned(form, twisted.data(), range, plan, nullptr);
        // The heard values, their peaks and marks, of the sample and of the twisted sample.
        auto heard_of = [&](const std::vector<unsigned char> &d) {
            std::vector<uint16_t> heard(2 * size_t{frames});
            if (form.wide())
                listening_copy(form, d.data(), {0, frames}, heard.data());
            else
                std::memcpy(heard.data(), d.data(), heard.size() * 2);
            return heard;
        };
        const std::vector<uint16_t> heard = heard_of(data), twisted_heard = heard_of(twisted);
        const float *floats = form == form_float ? reinterpret_cast<const float *>(data.data()) : nullptr;
        const float *twisted_floats = form == form_float ? reinterpret_cast<const float *>(twisted.data()) : nullptr;
        peak_blocks blocks, twisted_blocks;
        blocks.build(heard.data(), frames);
        twisted_blocks.build(twisted_heard.data(), frames);
        if (floats) {
            blocks.mark_overs(floats, {0, frames});
            twisted_blocks.mark_overs(twisted_floats, {0, frames});
        }
        bitmap_ptr got(create_bitmap_ex(32, 700, 100)), want(create_bitmap_ex(32, 700, 100));
        for (const frame_range view : views) {
            SCOPED_TRACE("view " + std::to_string(view.first) + " to " + std::to_string(view.end));
            draw_preview_peaks_picture(got.get(), {form, data.data()}, blocks, view, floats, range, plan);
            draw_peaks_picture(want.get(), twisted_heard.data(), twisted_blocks, view, twisted_floats);
            for (int x = 0; x < 700; ++x)
                ASSERT_EQ(pixel_column(got.get(), x), pixel_column(want.get(), x)) << "peaks view, column " << x;
            draw_preview_picture(got.get(), form, data.data(), view, range, plan);
            draw_picture(want.get(), form, twisted.data(), view);
            for (int x = 0; x < 700; ++x)
                ASSERT_EQ(pixel_column(got.get(), x), pixel_column(want.get(), x)) << "classic picture, column " << x;
        }
    }
}

// A wider sample's peaks view and stereo field read its values, their 16-bit copy made for the
// frames read: the blocks, kept up to date over a change, the columns of views with ragged ends,
// the pictures and the field's sums are those a stored copy of the whole would give, pixel for
// pixel.
TEST(WiderForms, PicturesFromTheValuesAreThoseOfTheirWholeHeardCopy)
{
    ensure_allegro();
    const uint32_t frames = 250000;
    const frame_range views[] = {{0, frames}, {1001, 77777}, {100000, 100350}, {249000, 250000}};
    const frame_range fields[] = {{0, frames}, {12345, 200001}, {3, 40}, {7, 7}};
    for (const value_form form : {form_int24, form_int32, form_float}) {
        SCOPED_TRACE(std::to_string(form.bits) + (form == form_float ? " float" : " int"));
        std::vector<unsigned char> data(frames * form.frame_bytes());
        for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
            const double v = 0.9 * std::sin(0.0009 * static_cast<double>(k / 2) * (k % 2 ? 1.7 : 1.0));
            if (form == form_int32)
                reinterpret_cast<int32_t *>(data.data())[k] = static_cast<int32_t>(std::lround(v * 2147483000.0));
            else
                twist_cases::store_tone_value(form, data.data(), k, v * (form == form_float && k % 997 == 0 ? 1.5 : 1.0));
        }
        const held_values held{form, data.data()};
        std::vector<uint16_t> heard(2 * size_t{frames});
        listening_copy(form, data.data(), {0, frames}, heard.data());
        peak_blocks from_values, from_copy;
        from_values.build(held, frames);
        from_copy.build(heard.data(), frames);
        // A change over part of the sample, followed by both.
        const frame_range changed{70001, 130500};
        for (uint64_t k = 2 * uint64_t{changed.first}; k < 2 * uint64_t{changed.end}; ++k)
            twist_cases::store_tone_value(form == form_int32 ? form_int24 : form, data.data(), k, 0.3);
        listening_copy(form, data.data(), changed, heard.data());
        from_values.update(held, changed);
        from_copy.update(heard.data(), changed);
        ASSERT_EQ(from_values.block_count(), from_copy.block_count());
        for (uint32_t b = 0; b < from_values.block_count(); ++b)
            ASSERT_EQ(std::memcmp(&from_values.block(b), &from_copy.block(b), sizeof(block_peaks)), 0) << "block " << b;

        bitmap_ptr got(create_bitmap_ex(32, 700, 100)), want(create_bitmap_ex(32, 700, 100));
        for (const frame_range view : views) {
            SCOPED_TRACE("view " + std::to_string(view.first) + " to " + std::to_string(view.end));
            draw_peaks_picture(got.get(), held, from_values, view);
            draw_peaks_picture(want.get(), heard.data(), from_copy, view);
            for (int x = 0; x < 700; ++x)
                ASSERT_EQ(pixel_column(got.get(), x), pixel_column(want.get(), x)) << "peaks view, column " << x;
        }
        bitmap_ptr got_field(create_bitmap_ex(32, field_panel_w, field_panel_h));
        bitmap_ptr want_field(create_bitmap_ex(32, field_panel_w, field_panel_h));
        for (const frame_range f : fields) {
            SCOPED_TRACE("field of " + std::to_string(f.first) + " to " + std::to_string(f.end));
            const field_sums a = sums_of(held, f), b = sums_of(heard.data(), f);
            EXPECT_EQ(std::make_tuple(a.lr, a.ll, a.rr, a.min_l, a.max_l, a.min_r, a.max_r),
                      std::make_tuple(b.lr, b.ll, b.rr, b.min_l, b.max_l, b.min_r, b.max_r));
            EXPECT_EQ(draw_field(got_field.get(), held, f), draw_field(want_field.get(), heard.data(), f));
            for (int x = 0; x < field_panel_w; ++x)
                ASSERT_EQ(pixel_column(got_field.get(), x), pixel_column(want_field.get(), x)) << "field, column " << x;
        }
    }
}
