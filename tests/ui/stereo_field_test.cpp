// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field panel: where frames land on the goniometer, the correlation and the peaks,
// the bound on the points drawn over a long range, and the sums over every frame against a plain
// reference. Drawn into memory bitmaps and read back.
#include "field_picture.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double silent_db = -std::numeric_limits<double>::infinity();

// Where a case's points must lie, as (x, y) from the square's centre, y upward.
enum class where { vertical, horizontal, up_left_diagonal, up_right_diagonal, centre, at };

struct field_case {
    const char *name;
    std::vector<uint16_t> values;  // interleaved unsigned, left then right
    where line;
    field_point only;               // the one pixel, for where::at
    double correlation;
    double peak_left_dbfs;
    double peak_right_dbfs;
    const char *peaks;
};

// Signed offsets from silence: a rough tone whose largest magnitude is `peak`.
std::vector<int> tone(int peak)
{
    return {0, peak / 3, peak, peak / 2, -peak / 4, -peak, -peak / 2, 7, -7, 0};
}

std::vector<uint16_t> frames_of(const std::vector<int> &left, const std::vector<int> &right)
{
    std::vector<uint16_t> v;
    for (size_t i = 0; i < left.size(); ++i) {
        v.push_back(static_cast<uint16_t>(32768 + left[i]));
        v.push_back(static_cast<uint16_t>(32768 + right[i]));
    }
    return v;
}

std::vector<int> negated(std::vector<int> v)
{
    for (int &x : v)
        x = -x;
    return v;
}

// 22630 / 32768 is -3.21 dB, 32394 / 32768 is -0.10 dB.
const std::vector<int> tone_3db = tone(22630);
const std::vector<int> tone_01db = tone(32394);
const std::vector<int> quiet(tone_3db.size(), 0);

std::vector<field_case> cases()
{
    std::vector<uint16_t> square;
    for (int i = 0; i < 64; ++i) {
        const uint16_t v = (i / 4) % 2 ? 65535 : 0;
        square.push_back(v);
        square.push_back(v);
    }
    return {
        {"LeftOnly", frames_of(tone_3db, quiet), where::up_left_diagonal, {}, 0, 20 * std::log10(22630 / 32768.0),
         silent_db, "peak L -3.2 dB  R -inf dB"},
        {"RightOnly", frames_of(quiet, tone_01db), where::up_right_diagonal, {}, 0, silent_db,
         20 * std::log10(32394 / 32768.0), "peak L -inf dB  R -0.1 dB"},
        {"LeftEqualsRight", frames_of(tone_3db, tone_3db), where::vertical, {}, 1, 20 * std::log10(22630 / 32768.0),
         20 * std::log10(22630 / 32768.0), "peak L -3.2 dB  R -3.2 dB"},
        {"LeftIsMinusRight", frames_of(tone_01db, negated(tone_01db)), where::horizontal, {}, -1,
         20 * std::log10(32394 / 32768.0), 20 * std::log10(32394 / 32768.0), "peak L -0.1 dB  R -0.1 dB"},
        {"Silence", frames_of(quiet, quiet), where::centre, {}, 0, silent_db, silent_db, "peak L -inf dB  R -inf dB"},
        // L = 1000, R = -3000: x = (R - L) / 2 = -2000 and y = (L + R) / 2 = -1000, times 99 / 32768.
        {"OneFrame", frames_of({1000}, {-3000}), where::at, {-6, -3}, -1, 20 * std::log10(1000 / 32768.0),
         20 * std::log10(3000 / 32768.0), "peak L -30.3 dB  R -20.8 dB"},
        // Both channels jump between 0 and 65535: full scale is 0 dB, and L = R.
        {"FullScaleSquare", square, where::vertical, {}, 1, 0, 0,
         "peak L 0.0 dB  R 0.0 dB"},
    };
}

void PrintTo(const field_case &c, std::ostream *os)
{
    *os << c.name;
}

bool on_line(where line, field_point p, field_point only)
{
    switch (line) {
    case where::vertical:
        return p.x == 0;
    case where::horizontal:
        return p.y == 0;
    case where::up_left_diagonal:
        return p.x == -p.y;
    case where::up_right_diagonal:
        return p.x == p.y;
    case where::centre:
        return p.x == 0 && p.y == 0;
    case where::at:
        return p.x == only.x && p.y == only.y;
    }
    return false;
}

// A level in dBFS: -infinity exactly for silence, else within 1e-9 dB.
void expect_db(double actual, double expected, const char *channel)
{
    if (std::isinf(expected))
        EXPECT_EQ(actual, expected) << channel;
    else
        EXPECT_NEAR(actual, expected, 1e-9) << channel;
}

class StereoFieldTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensure_allegro(); }

    static bitmap_ptr panel()
    {
        bitmap_ptr bmp(create_bitmap(field_panel_w, field_panel_h));
        if (bmp)
            clear_to_color(bmp.get(), makecol(255, 0, 0));
        return bmp;
    }

    // The goniometer's pixels that differ from its drawing without points, as points from the
    // centre (y upward).
    static std::vector<field_point> drawn_points(BITMAP *bmp)
    {
        bitmap_ptr empty = panel();
        draw_field(empty.get(), nullptr, {0, 0});
        std::vector<field_point> points;
        for (int y = 0; y < goniometer_px; ++y)
            for (int x = 0; x < goniometer_px; ++x)
                if (getpixel(bmp, x, y) != getpixel(empty.get(), x, y))
                    points.push_back({x - goniometer_half_px, goniometer_half_px - y});
        return points;
    }
};

class StereoFieldCaseTest : public StereoFieldTest, public ::testing::WithParamInterface<field_case> {};

TEST_P(StereoFieldCaseTest, PointsLieOnTheirLineAndTheNumbersAreDue)
{
    const field_case &c = GetParam();
    const frame_range all{0, static_cast<uint32_t>(c.values.size() / 2)};

    bitmap_ptr bmp = panel();
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(draw_field(bmp.get(), c.values.data(), all), all.frames());
    const std::vector<field_point> points = drawn_points(bmp.get());
    ASSERT_FALSE(points.empty());
    bool off_centre = false;
    for (const field_point &p : points) {
        EXPECT_TRUE(on_line(c.line, p, c.only)) << "a point at (" << p.x << ", " << p.y << ")";
        EXPECT_TRUE(p.x > -goniometer_half_px && p.x < goniometer_half_px && p.y > -goniometer_half_px &&
                    p.y < goniometer_half_px)
            << "on or past the frame: (" << p.x << ", " << p.y << ")";
        off_centre |= p.x != 0 || p.y != 0;
    }
    EXPECT_EQ(off_centre, c.line != where::centre);

    const field_numbers n = measure_field(c.values.data(), all);
    EXPECT_NEAR(n.correlation, c.correlation, 1e-6);
    expect_db(n.peak_left_dbfs, c.peak_left_dbfs, "left");
    expect_db(n.peak_right_dbfs, c.peak_right_dbfs, "right");
    EXPECT_EQ(peaks_text(n.peak_left_dbfs, n.peak_right_dbfs), c.peaks);
}

INSTANTIATE_TEST_SUITE_P(Signals, StereoFieldCaseTest, ::testing::ValuesIn(cases()),
                         [](const auto &named) { return std::string(named.param.name); });

TEST(StereoFieldText, CorrelationHasASignAndTwoDecimals)
{
    EXPECT_EQ(correlation_text(1.0), "correlation: +1.00");
    EXPECT_EQ(correlation_text(-0.35), "correlation: -0.35");
    EXPECT_EQ(correlation_text(-1.0), "correlation: -1.00");
    EXPECT_EQ(correlation_text(0.0), "correlation: +0.00");
    EXPECT_EQ(correlation_text(-0.004), "correlation: +0.00");  // never "-0.00"
    EXPECT_EQ(correlation_text(0.005001), "correlation: +0.01");
}

TEST(StereoFieldText, PeaksHaveOneDecimalAndNoNegativeZero)
{
    EXPECT_EQ(peaks_text(-3.2146, -0.0997), "peak L -3.2 dB  R -0.1 dB");
    EXPECT_EQ(peaks_text(-0.04, silent_db), "peak L 0.0 dB  R -inf dB");
    EXPECT_EQ(peaks_text(-60.25, -12.0), "peak L -60.2 dB  R -12.0 dB");
    EXPECT_EQ(peaks_text(6.02, 0.04), "peak L +6.0 dB  R 0.0 dB");  // beyond full scale: a float
}

TEST_F(StereoFieldTest, ADenserPixelIsBrighter)
{
    // Forty frames on one spot, one frame on another.
    std::vector<uint16_t> values;
    for (int i = 0; i < 40; ++i)
        values.insert(values.end(), {40000, 40000});
    values.insert(values.end(), {25000, 25000});
    bitmap_ptr bmp = panel();
    draw_field(bmp.get(), values.data(), {0, 41});
    const field_point dense = goniometer_point(40000, 40000);
    const field_point lone = goniometer_point(25000, 25000);
    const int d = getpixel(bmp.get(), goniometer_half_px + dense.x, goniometer_half_px - dense.y);
    const int l = getpixel(bmp.get(), goniometer_half_px + lone.x, goniometer_half_px - lone.y);
    EXPECT_GT(getr(d) + getg(d) + getb(d), getr(l) + getg(l) + getb(l));
}

TEST_F(StereoFieldTest, OnlyTheRangesFramesCountAndAnEmptyRangeReadsNothing)
{
    // Loud left-only frames, then a stretch where L = -R: only the second is in the range.
    const std::vector<uint16_t> values = frames_of({30000, -30000, 100, -200, 300}, {0, 0, -100, 200, -300});
    const field_numbers n = measure_field(values.data(), {2, 5});
    EXPECT_NEAR(n.correlation, -1, 1e-6);
    expect_db(n.peak_left_dbfs, 20 * std::log10(300 / 32768.0), "left");

    bitmap_ptr from_null = panel();
    bitmap_ptr from_empty = panel();
    EXPECT_EQ(draw_field(from_null.get(), nullptr, {0, 0}), 0u);
    EXPECT_EQ(draw_field(from_empty.get(), values.data(), {3, 3}), 0u);
    for (int y = 0; y < field_panel_h; ++y)
        for (int x = 0; x < field_panel_w; ++x)
            ASSERT_EQ(getpixel(from_null.get(), x, y), getpixel(from_empty.get(), x, y)) << x << "," << y;
}

TEST_F(StereoFieldTest, TenMillionFramesDrawABoundedEvenSpreadAndMeasureEveryFrame)
{
    // The first half left only, the second right only, and one loud left frame that no stride
    // from frame 0 lands on.
    constexpr uint32_t frames = 10'000'000;
    std::vector<uint16_t> values(2 * size_t{frames}, 32768);
    for (uint32_t f = 0; f < frames; ++f)
        values[2 * size_t{f} + (f < frames / 2 ? 0 : 1)] = static_cast<uint16_t>(32768 + 8000 + f % 1000);
    const uint32_t stride = field_stride(frames);
    ASSERT_GT(stride, 1u);
    const uint32_t loud = stride * 1000 + 1;
    values[2 * size_t{loud}] = 65535;
    values[2 * size_t{loud} + 1] = 32768;

    bitmap_ptr bmp = panel();
    const uint32_t drawn = draw_field(bmp.get(), values.data(), {0, frames});
    EXPECT_LE(drawn, field_points_max);
    EXPECT_GE(drawn, field_points_max / 2);
    bool up_left = false;
    bool up_right = false;
    for (const field_point &p : drawn_points(bmp.get())) {
        up_left |= p.x < 0 && p.x == -p.y;
        up_right |= p.x > 0 && p.x == p.y;
        EXPECT_LT(p.y, 40) << "the loud frame off the stride was drawn";
    }
    EXPECT_TRUE(up_left && up_right);

    const field_numbers n = measure_field(values.data(), {0, frames});
    expect_db(n.peak_left_dbfs, 20 * std::log10(32767 / 32768.0), "left");
    EXPECT_NEAR(n.correlation, 0, 1e-6);
}

// The sums and extremes one frame at a time, as plainly as they can be written.
field_sums reference_sums(const std::vector<uint16_t> &values, frame_range frames)
{
    field_sums s;
    for (uint32_t f = frames.first; f < frames.end; ++f) {
        const uint16_t lv = values[2 * size_t{f}];
        const uint16_t rv = values[2 * size_t{f} + 1];
        const int64_t l = int64_t{lv} - 32768;
        const int64_t r = int64_t{rv} - 32768;
        s.lr += l * r;
        s.ll += l * l;
        s.rr += r * r;
        s.min_l = std::min(s.min_l, lv);
        s.max_l = std::max(s.max_l, lv);
        s.min_r = std::min(s.min_r, rv);
        s.max_r = std::max(s.max_r, rv);
    }
    return s;
}

::testing::AssertionResult same_sums(const field_sums &got, const field_sums &want)
{
    if (got.lr == want.lr && got.ll == want.ll && got.rr == want.rr && got.min_l == want.min_l &&
        got.max_l == want.max_l && got.min_r == want.min_r && got.max_r == want.max_r)
        return ::testing::AssertionSuccess();
    auto text = [](const field_sums &s) {
        return "lr " + std::to_string(s.lr) + " ll " + std::to_string(s.ll) + " rr " + std::to_string(s.rr) +
               " L " + std::to_string(s.min_l) + ".." + std::to_string(s.max_l) + " R " +
               std::to_string(s.min_r) + ".." + std::to_string(s.max_r);
    };
    return ::testing::AssertionFailure() << "got " << text(got) << ", want " << text(want);
}

struct sums_case {
    const char *name;
    uint32_t frames;
    // The value at index i (left values at even i), from a random 16-bit draw.
    uint16_t (*value)(size_t i, uint16_t draw);
};

// Every frame (-32768, -32768) makes each pair of products 2^31, one past a signed 32-bit lane;
// (-32768, +32767) makes the most negative products. The long runs hold 2^20 frames: any sum
// kept in 32 bits for more than a pair of products overflows many times over.
const sums_case sums_cases[] = {
    {"Random", 64, [](size_t, uint16_t draw) { return draw; }},
    {"EveryValueExtreme", 64, [](size_t, uint16_t draw) { return static_cast<uint16_t>(draw & 1 ? 65535 : 0); }},
    {"LongAllMinus32768", 1u << 20, [](size_t, uint16_t) { return uint16_t{0}; }},
    {"LongOppositeExtremes", 1u << 20,
     [](size_t i, uint16_t) { return static_cast<uint16_t>(i % 2 ? 65535 : 0); }},
    {"LongRandom", 1u << 20, [](size_t, uint16_t draw) { return draw; }},
    // Long enough to be summed in parts on several threads, rising so that each part has
    // extremes of its own: the parts' sums and extremes must come together.
    {"SplitOverThreads", (1u << 22) + 13,
     [](size_t i, uint16_t draw) { return static_cast<uint16_t>((i >> 20) * 4096 + (draw & 0xFFF)); }},
};

void PrintTo(const sums_case &c, std::ostream *os)
{
    *os << c.name;
}

class FieldSumsTest : public ::testing::TestWithParam<sums_case> {};

// Every start from 0 to 8 frames in (odd ones leave the vectors unaligned), with every length
// short of two vectors and every length up to the end of the values less 0 to 8 frames: whole
// vectors, tails and empty ranges alike.
TEST_P(FieldSumsTest, EqualThePlainSumsForEveryStartAndLength)
{
    const sums_case &c = GetParam();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> draw(0, 65535);
    std::vector<uint16_t> values(2 * size_t{c.frames});
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = c.value(i, static_cast<uint16_t>(draw(random)));

    for (uint32_t first = 0; first <= 8; ++first) {
        std::vector<uint32_t> ends;
        for (uint32_t length = 0; length < 17; ++length)
            ends.push_back(first + length);
        for (uint32_t short_of_end = 0; short_of_end <= 8; ++short_of_end)
            ends.push_back(c.frames - short_of_end);
        for (uint32_t end : ends) {
            const frame_range frames{first, end};
            ASSERT_TRUE(same_sums(sums_of(values.data(), frames), reference_sums(values, frames)))
                << "frames " << first << " .. " << end;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FieldSumsTest, ::testing::ValuesIn(sums_cases),
                         [](const auto &named) { return std::string(named.param.name); });

}  // namespace

TEST(StereoFieldFloat, PeaksOfFloatsPassFullScaleAndSkipWhatIsNoNumber)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Left peaks at 2 (twice full scale) in the middle, right at 0.5 on its last frame; the NaN
    // and the frames outside the range are passed over.
    std::vector<float> floats = {9.0f, 9.0f, 0.1f, -0.25f, -2.0f, nan, 0.5f, 0.0f, 0.0f, -0.5f, 9.0f, 9.0f};
    for (int k = 0; k < 40; ++k)  // long enough for the vector lanes
        floats.insert(floats.end() - 2, {0.01f, -0.01f});
    const uint32_t frames = static_cast<uint32_t>(floats.size() / 2);
    double left = 0, right = 0;
    float_peaks_dbfs(floats.data(), {1, frames - 1}, left, right);
    EXPECT_NEAR(left, 20 * std::log10(2.0), 1e-9);
    EXPECT_NEAR(right, 20 * std::log10(0.5), 1e-9);
    const std::vector<float> silence(16, 0.0f);
    float_peaks_dbfs(silence.data(), {0, 8}, left, right);
    EXPECT_TRUE(std::isinf(left) && left < 0);
    EXPECT_TRUE(std::isinf(right) && right < 0);
}
