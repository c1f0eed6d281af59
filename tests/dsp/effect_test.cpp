// SPDX-License-Identifier: GPL-3.0-or-later
// The twist: its range, the worked cases of a quarter and an eighth turn, the course of the
// angle, and every fast way of doing it held to the straightforward one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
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

constexpr uint16_t centre = 32768;

struct frame_values {
    uint16_t left;
    uint16_t right;
};

// A sample of `frames` frames, all silent.
std::vector<uint16_t> silence(uint32_t frames)
{
    return std::vector<uint16_t>(2 * static_cast<size_t>(frames), centre);
}

frame_values frame_at(const std::vector<uint16_t> &values, uint32_t f)
{
    return {values[2 * static_cast<size_t>(f)], values[2 * static_cast<size_t>(f) + 1]};
}

void set_frame(std::vector<uint16_t> &values, uint32_t f, frame_values v)
{
    values[2 * static_cast<size_t>(f)] = v.left;
    values[2 * static_cast<size_t>(f) + 1] = v.right;
}

// Values of every kind the twist meets: uniform ones, full scale (0x0000 and 0xFFFF and their
// neighbours, which clamp), quiet ones near the centre, and runs of exact silence.
std::vector<uint16_t> mixed_values(uint32_t frames, uint64_t seed)
{
    static const uint16_t extremes[] = {0x0000, 0x0001, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    random_source rng{seed * 0x9E3779B97F4A7C15u + 1};
    std::vector<uint16_t> values(2 * static_cast<size_t>(frames));
    int kind = 0;
    for (size_t k = 0; k < values.size(); ++k) {
        const uint64_t r = rng.next();
        if (k % 64 == 0)
            kind = static_cast<int>(r >> 62);  // a new kind every 32 frames
        switch (kind) {
        case 0:
        case 1: values[k] = static_cast<uint16_t>(r >> 48); break;
        case 2: values[k] = extremes[(r >> 32) % 7]; break;
        default:
            values[k] = static_cast<uint16_t>(centre - 300 + static_cast<int>((r >> 32) % 601));
            break;
        }
    }
    return values;
}

// Every value either 0x0000 or 0xFFFF.
std::vector<uint16_t> full_scale_values(uint32_t frames, uint64_t seed)
{
    random_source rng{seed * 0x9E3779B97F4A7C15u + 7};
    std::vector<uint16_t> values(2 * static_cast<size_t>(frames));
    for (uint16_t &v : values)
        v = (rng.next() >> 63) ? 0xFFFF : 0x0000;
    return values;
}

// ---------------------------------------------------------------------------------------------
// The range

struct range_case {
    uint32_t len_frames;
    int start_col;
    int stop_col;
    uint32_t first;
    uint32_t end;
};

TEST(TwistRange, ColumnsToEvenFrames)
{
    const range_case cases[] = {
        {700, 0, 0, 0, 0},        // before the first drag: empty
        {700, 5, 5, 4, 4},        // start = stop: empty
        {100, 0, 13, 0, 0},       // stop's frame 1 made even is 0: empty
        {700, 3, 8, 2, 8},        // frame 3 made even is 2
        {700, 0, 4, 0, 4},        // the quarter-turn range
        {1000, 0, 700, 0, 1000},  // whole strip, even length: every frame
        {1001, 0, 700, 0, 1000},  // whole strip, odd length: all but the last
        {1001, 1, 699, 0, 998},   // frame 1 -> 0; floor(1001 * 699 / 700) = 999 -> 998
        {26'460'000, 123, 456, 4'649'400, 17'236'800},  // 37800 frames per column
        // len * 700 needs more than 32 bits
        {UINT32_MAX, 0, 700, 0, UINT32_MAX - 1},
        {UINT32_MAX, 350, 700, 2'147'483'646, UINT32_MAX - 1},  // floor(2147483647.5), made even
        {UINT32_MAX, 699, 700, 4'288'831'626, UINT32_MAX - 1},  // 4294967295 - 6135667.56..., even
        {0, 0, 700, 0, 0},                                      // no frames at all
        // Columns the view never leaves are pulled into 0 <= start <= stop <= 700.
        {700, -5, 800, 0, 700},
        {700, 8, 3, 8, 8},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE("len " + std::to_string(c.len_frames) + ", columns " +
                     std::to_string(c.start_col) + ".." + std::to_string(c.stop_col));
        const frame_range r = twist_range(c.len_frames, c.start_col, c.stop_col);
        EXPECT_EQ(r.first, c.first);
        EXPECT_EQ(r.end, c.end);
        EXPECT_EQ(r.frames(), c.end - c.first);
    }
}

// ---------------------------------------------------------------------------------------------
// The course of the angle

struct curve_case {
    const char *what;
    twist_options opt;
    uint32_t steps;
    std::vector<float> values;  // twist_curve for steps 0, 1, ...
};

TEST(TwistCurve, ProgressCurveAndDirection)
{
    const twist_options left_linear = options(true, false, true, 1);
    const twist_options left_smooth = options(true, false, false, 1);
    const twist_options right_linear = options(true, true, true, 1);
    const twist_options right_smooth = options(true, true, false, 1);
    const twist_options back_linear = options(false, false, true, 1);
    const twist_options back_smooth = options(false, false, false, 1);
    const curve_case cases[] = {
        {"linear", left_linear, 4, {0.0f, 0.25f, 0.5f, 0.75f}},
        {"smooth", left_smooth, 4, {0.0f, 0.125f, 0.5f, 0.875f}},
        {"right turns the sign", right_linear, 4, {0.0f, -0.25f, -0.5f, -0.75f}},
        {"right smooth", right_smooth, 4, {0.0f, -0.125f, -0.5f, -0.875f}},
        // 0-180-0: twice the progress up to the middle, then back down
        {"0-180-0 linear", back_linear, 4, {0.0f, 0.5f, 1.0f, 0.5f}},
        {"0-180-0 smooth", back_smooth, 4, {0.0f, 0.5f, 1.0f, 0.5f}},
        {"0-180-0 linear, 8", back_linear, 8, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f}},
        {"0-180-0 smooth, 8", back_smooth, 8, {0.0f, .125f, .5f, .875f, 1.0f, .875f, .5f, .125f}},
    };
    for (const curve_case &c : cases) {
        SCOPED_TRACE(c.what);
        for (uint32_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(twist_curve(i, c.steps, c.opt), c.values[i]) << "step " << i;
    }
}

TEST(TwistCurve, LastStepOfLongRanges)
{
    // Smooth: from 2^13 - 1 frames on, the last step's curve value rounds to exactly 1 (at
    // 8191 through 1 - 2^-25, a tie, rounded to even); below that it stays one ulp short.
    // Linear: (steps - 1) / steps stays below 1 for every range shorter than 2^25 frames.
    const float below_one = 1.0f - 0x1p-24f;
    struct last_case {
        bool linear;
        uint32_t steps;
        float last;
    };
    const last_case cases[] = {
        {false, 8189, below_one},    {false, 8190, below_one},
        {false, 8191, 1.0f},         {false, 8192, 1.0f},
        {false, 1u << 20, 1.0f},     {true, 8192, 1.0f - 0x1p-13f},
        {true, 1u << 24, below_one}, {true, (1u << 25) - 2, below_one},
    };
    for (const last_case &c : cases) {
        SCOPED_TRACE(std::string(c.linear ? "linear, " : "smooth, ") + std::to_string(c.steps) +
                     " steps");
        EXPECT_EQ(twist_curve(c.steps - 1, c.steps, options(true, false, c.linear, 1)), c.last);
    }
}

TEST(TwistCurve, AngleIsCurveTimesNPiInSinglePrecision)
{
    // The quarter turn's angle, pi/2 rounded to single precision.
    EXPECT_EQ(static_cast<double>(twist_angle(2, 4, options(true, false, true, 1))),
              1.5707963705062866);
    EXPECT_EQ(static_cast<double>(twist_angle(2, 4, options(true, true, true, 1))),
              -1.5707963705062866);
    for (const twist_options &opt : all_options()) {
        SCOPED_TRACE(describe(opt));
        for (uint32_t i : {0u, 1u, 7u, 500u, 999u}) {
            const double expected =
                static_cast<double>(twist_curve(i, 1000, opt)) * (opt.n * 3.141592653589793);
            EXPECT_EQ(twist_angle(i, 1000, opt), static_cast<float>(expected)) << "step " << i;
        }
        EXPECT_EQ(twist_angle(0, 1000, opt), 0.0f);
    }
}

TEST(TwistCurve, ThereAndBackPeaksInTheMiddle)
{
    const uint32_t steps = 1000;
    for (const twist_options &opt : all_options()) {
        if (opt.full_turn)
            continue;
        SCOPED_TRACE(describe(opt));
        const float sign = opt.right ? -1.0f : 1.0f;
        // The middle step reaches the full angle n*pi.
        EXPECT_EQ(twist_curve(steps / 2, steps, opt), sign);
        EXPECT_EQ(twist_angle(steps / 2, steps, opt),
                  static_cast<float>(sign * (opt.n * 3.141592653589793)));
        // A quarter of the way in it is where 0-360 is half way.
        twist_options whole = opt;
        whole.full_turn = true;
        EXPECT_EQ(twist_angle(steps / 4, steps, opt), twist_angle(steps / 2, steps, whole));
        // At the end it is back near 0: the last step's folded progress is 2/steps, which the
        // smooth curve turns into 2 * (2/steps)^2.
        const double back = 2.0 / steps;
        const double last = std::fabs(twist_curve(steps - 1, steps, opt));
        EXPECT_NEAR(last, is_linear(opt) ? back : 2 * back * back,
                    (is_linear(opt) ? back : 2 * back * back) * 1e-4);
    }
}

// ---------------------------------------------------------------------------------------------
// Worked frames, with the fast twist and the straightforward one alike

using twist_fn = uint64_t (*)(uint16_t *, frame_range, const twist_options &);

struct implementation {
    const char *name;
    twist_fn twist;
};

class TwistFrames : public ::testing::TestWithParam<implementation> {};

struct worked_case {
    const char *what;
    bool right;
    bool linear;
    int n;
    uint32_t frame;  // in a 700-frame sample twisted over columns 0..4 (frames 0..3)
    frame_values before;
    frame_values after;
    uint64_t clips;
};

TEST_P(TwistFrames, WorkedFramesOfTheQuarterTurnRange)
{
    constexpr uint16_t mid = centre;
    const worked_case cases[] = {
        // Frame 2: progress 0.5, angle +-pi/2.
        {"quarter turn left", false, true, 1, 2, {mid + 500, mid}, {mid, mid + 500}, 0},
        {"quarter turn right", true, true, 1, 2, {mid + 500, mid}, {mid, mid - 500}, 0},
        {"quarter turn left, full scale", false, true, 1, 2, {0, mid}, {mid, 0}, 0},
        {"quarter turn right, clamped", true, true, 1, 2, {0, mid}, {mid, 65535}, 1},
        // Frame 1: progress 0.25, angle +-pi/4; 353.55... is truncated towards the centre on
        // the upper side and away from it on the lower side.
        {"eighth turn left", false, true, 1, 1, {mid + 500, mid}, {mid + 353, mid + 353}, 0},
        {"eighth turn right", true, true, 1, 1, {mid + 500, mid}, {mid + 353, mid - 354}, 0},
        // Smooth: frame 2 still has the curve value 0.5; frame 1 has 0.125, an angle of pi/8.
        {"smooth quarter turn", false, false, 1, 2, {mid + 500, mid}, {mid, mid + 500}, 0},
        // n = 2 doubles the angle: frame 1 turns by pi/2, frame 2 by pi.
        {"n = 2, frame 1", false, true, 2, 1, {mid + 500, mid}, {mid, mid + 500}, 0},
        {"n = 2, frame 2", false, true, 2, 2, {mid + 500, mid + 100}, {mid - 500, mid - 100}, 0},
        // The first frame of the range keeps its values.
        {"first frame", true, false, 8, 0, {123, 65000}, {123, 65000}, 0},
        {"first frame, full scale", false, true, 3, 0, {0, 65535}, {0, 65535}, 0},
    };
    for (const worked_case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint16_t> values = silence(700);
        set_frame(values, c.frame, c.before);
        const uint64_t clips = GetParam().twist(values.data(), twist_range(700, 0, 4),
                                                options(true, c.right, c.linear, c.n));
        EXPECT_EQ(clips, c.clips);
        for (uint32_t f = 0; f < 700; ++f) {
            const frame_values expected = f == c.frame ? c.after : frame_values{centre, centre};
            const frame_values got = frame_at(values, f);
            ASSERT_EQ(got.left, expected.left) << "frame " << f;
            ASSERT_EQ(got.right, expected.right) << "frame " << f;
        }
    }
}

TEST_P(TwistFrames, FullAngleOfTheSmoothCurveTurnsByHalf)
{
    // Smooth over 8192 frames: the last frame's curve value is exactly 1, so n = 1 turns it by
    // pi and both centred values change sign.
    std::vector<uint16_t> values = silence(8192);
    set_frame(values, 8191, {centre + 500, centre - 200});
    GetParam().twist(values.data(), {0, 8192}, options(true, true, false, 1));
    EXPECT_EQ(frame_at(values, 8191).left, centre - 500);
    EXPECT_EQ(frame_at(values, 8191).right, centre + 200);
}

TEST_P(TwistFrames, ThereAndBackAtMiddleAndEnd)
{
    // 0-180-0 over 1000 frames: the middle frame turns by n*pi, which changes the sign of the
    // centred values for odd n and leaves them for even n; the last frames come back close to
    // where they were.
    const uint32_t frames = 1000;
    for (int n = 1; n <= 8; ++n) {
        for (bool right : {true, false}) {
            const twist_options opt = options(false, right, true, n);
            SCOPED_TRACE(describe(opt));
            std::vector<uint16_t> values = silence(frames);
            for (uint32_t f = 0; f < frames; ++f)
                set_frame(values, f, {centre + 400, centre - 300});
            GetParam().twist(values.data(), {0, frames}, opt);
            const frame_values middle = frame_at(values, frames / 2);
            if (n % 2) {
                EXPECT_EQ(middle.left, centre - 400);
                EXPECT_EQ(middle.right, centre + 300);
            } else {
                EXPECT_EQ(middle.left, centre + 400);
                EXPECT_EQ(middle.right, centre - 300);
            }
            // The last frame's angle is 2/frames of n*pi: a frame 500 from the centre moves by
            // at most 500 times that, plus one for the truncation.
            const double reach = 500.0 * 2.0 / frames * n * 3.141592653589793 + 1.0;
            const frame_values last = frame_at(values, frames - 1);
            EXPECT_LE(std::fabs(last.left - (centre + 400.0)), reach);
            EXPECT_LE(std::fabs(last.right - (centre - 300.0)), reach);
            // A quarter of the way in, the frame is where 0-360 has it half way.
            std::vector<uint16_t> whole = silence(frames);
            for (uint32_t f = 0; f < frames; ++f)
                set_frame(whole, f, {centre + 400, centre - 300});
            GetParam().twist(whole.data(), {0, frames}, options(true, right, true, n));
            EXPECT_EQ(frame_at(values, frames / 4).left, frame_at(whole, frames / 2).left);
            EXPECT_EQ(frame_at(values, frames / 4).right, frame_at(whole, frames / 2).right);
        }
    }
}

struct untouched_case {
    const char *what;
    uint32_t len_frames;
    int start_col;
    int stop_col;
    uint32_t first_changed;  // frames first_changed .. end_changed - 1 change, the rest stay
    uint32_t end_changed;
};

TEST_P(TwistFrames, OnlyTheRangeChangesAndItsFirstFrameStays)
{
    const untouched_case cases[] = {
        {"start = stop = 0", 700, 0, 0, 0, 0},
        {"start = stop", 700, 350, 350, 0, 0},
        {"100 frames, columns 0..13", 100, 0, 13, 0, 0},
        {"700 frames, columns 3..8", 700, 3, 8, 3, 8},  // range 2..7, frame 2 keeps its values
        {"whole strip, even length", 1000, 0, 700, 1, 1000},
        {"whole strip, odd length", 1001, 0, 700, 1, 1000},
        {"inner range", 5000, 100, 600, 715, 4284},  // 714.2 -> 714; 4285.7 -> 4285 -> 4284
    };
    // A frame far out on the left moves for every angle of these courses but the first: each
    // angle is either large enough to move it by a whole step, or turns it to the right (the
    // new right value dips below the centre and truncates one further down).
    for (const twist_options &opt : {options(true, true, true, 1), options(false, true, false, 5),
                                     options(true, false, true, 2)}) {
        for (const untouched_case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + describe(opt));
            std::vector<uint16_t> values = silence(c.len_frames);
            for (uint32_t f = 0; f < c.len_frames; ++f)
                set_frame(values, f, {centre + 20000, centre});
            const std::vector<uint16_t> before = values;
            const uint64_t clips = GetParam().twist(
                values.data(), twist_range(c.len_frames, c.start_col, c.stop_col), opt);
            EXPECT_EQ(clips, 0u);
            for (uint32_t f = 0; f < c.len_frames; ++f) {
                const bool in = f >= c.first_changed && f < c.end_changed;
                const bool changed = frame_at(values, f).left != frame_at(before, f).left ||
                                     frame_at(values, f).right != frame_at(before, f).right;
                ASSERT_EQ(changed, in) << "frame " << f;
            }
        }
    }
}

TEST_P(TwistFrames, SilenceStaysAndFirstFramesKeepTheirValues)
{
    const uint32_t frames = 3000;
    for (const twist_options &opt : all_options()) {
        SCOPED_TRACE(describe(opt));
        std::vector<uint16_t> quiet = silence(frames);
        EXPECT_EQ(GetParam().twist(quiet.data(), {0, frames}, opt), 0u);
        EXPECT_EQ(quiet, silence(frames));

        std::vector<uint16_t> values = full_scale_values(frames, static_cast<uint64_t>(opt.n));
        const std::vector<uint16_t> before = values;
        for (uint32_t first : {0u, 200u, 1235u})
            GetParam().twist(values.data(), {first, first + 100}, opt);
        for (uint32_t first : {0u, 200u, 1235u}) {
            EXPECT_EQ(frame_at(values, first).left, frame_at(before, first).left);
            EXPECT_EQ(frame_at(values, first).right, frame_at(before, first).right);
        }
    }
}

TEST_P(TwistFrames, CountsEveryClampedValue)
{
    // Full-scale frames lie in the corners of the square of values: turned by any angle but a
    // multiple of pi/2 they leave it, and the values that do are clamped. Every clamped value
    // ends at 0 or 65535, so the count lies between 1 and the number of those.
    const uint32_t frames = 4096;
    for (const twist_options &opt : all_options()) {
        SCOPED_TRACE(describe(opt));
        std::vector<uint16_t> values = full_scale_values(frames, 99);
        const uint64_t clips = GetParam().twist(values.data(), {0, frames}, opt);
        uint64_t at_limits = 0;
        for (uint16_t v : values)
            at_limits += v == 0 || v == 65535;
        EXPECT_GT(clips, 0u);
        EXPECT_LE(clips, at_limits);
    }
}

TEST_P(TwistFrames, TwistsCompound)
{
    // A second twist works on what the first one left, clamping and truncation included.
    const uint32_t frames = 20000;
    for (const twist_options &opt : {options(true, true, true, 1), options(false, false, false, 3),
                                     options(true, false, false, 8)}) {
        SCOPED_TRACE(describe(opt));
        std::vector<uint16_t> twice = mixed_values(frames, 5);
        std::vector<uint16_t> stepwise = twice;
        const frame_range range{0, frames};
        const uint64_t clips =
            GetParam().twist(twice.data(), range, opt) + GetParam().twist(twice.data(), range, opt);

        uint64_t expected_clips = twist_frames_reference(stepwise.data(), range, opt);
        const std::vector<uint16_t> once = stepwise;
        expected_clips += twist_frames_reference(stepwise.data(), range, opt);
        EXPECT_EQ(twice, stepwise);
        EXPECT_EQ(clips, expected_clips);
        EXPECT_NE(stepwise, once);  // the second twist did change something
    }
}

INSTANTIATE_TEST_SUITE_P(Implementations, TwistFrames,
                         ::testing::Values(implementation{"fast", twist_frames},
                                           implementation{"straightforward",
                                                          twist_frames_reference}),
                         [](const ::testing::TestParamInfo<implementation> &param) {
                             return param.param.name == std::string("fast") ? "Fast"
                                                                            : "Straightforward";
                         });

// ---------------------------------------------------------------------------------------------
// Every fast way against the straightforward one

class TwistKernel : public ::testing::TestWithParam<twist_kernel> {
protected:
    void SetUp() override
    {
        if (!twist_kernel_available(GetParam()))
            GTEST_SKIP() << twist_kernel_name(GetParam()) << " is not supported by this processor";
    }
};

TEST(TwistKernels, SameValuesAndClipsAsStraightforward)
{
    // Ranges of every shape: empty, a few frames, odd starts and lengths, vector and block
    // borders; and a long one, for the angle sums and for two threads.
    const frame_range short_ranges[] = {
        {10, 10},     {10, 11},     {3, 5},       {7, 14},       {100, 117},     {1000, 1063},
        {2001, 2066}, {3000, 3512}, {5001, 5514}, {9000, 13097}, {20000, 53333},
    };
    const frame_range long_range{60000, 1060000};
    const uint32_t frames = long_range.end;

    std::vector<twist_kernel> kernels;
    for (twist_kernel k : {twist_kernel::sse2, twist_kernel::avx2, twist_kernel::avx512}) {
        if (twist_kernel_available(k))
            kernels.push_back(k);
        else
            std::printf("%s is not supported by this processor: not tested\n",
                        twist_kernel_name(k));
    }

    const std::vector<uint16_t> mixed = mixed_values(frames, 1);
    const std::vector<uint16_t> full = full_scale_values(frames, 2);
    std::vector<uint16_t> expected, got;
    for (const twist_options &opt : all_options()) {
        for (const std::vector<uint16_t> *source : {&mixed, &full}) {
            // The long range on one kind of values per option, in turn, to keep the time down:
            // every option still sees over a million frames.
            const bool with_long =
                (source == &mixed) == ((opt.n + opt.right + is_linear(opt)) % 2 == 0);
            std::vector<frame_range> ranges(std::begin(short_ranges), std::end(short_ranges));
            if (with_long)
                ranges.push_back(long_range);

            expected = *source;
            std::vector<uint64_t> expected_clips;
            for (const frame_range &r : ranges)
                expected_clips.push_back(twist_frames_reference(expected.data(), r, opt));

            for (twist_kernel kernel : kernels) {
                SCOPED_TRACE(describe(opt) + ", " + twist_kernel_name(kernel) + ", " +
                             (source == &mixed ? "mixed values" : "full-scale values"));
                got = *source;
                for (size_t k = 0; k < ranges.size(); ++k) {
                    const unsigned threads = ranges[k].frames() > 500000 ? 2 : 1;
                    ASSERT_EQ(twist_frames_with(got.data(), ranges[k], opt, kernel, threads),
                              expected_clips[k])
                        << "frames " << ranges[k].first << ".." << ranges[k].end;
                }
                ASSERT_TRUE(got == expected);
            }
        }
    }
}

TEST_P(TwistKernel, PartsOfHugeRanges)
{
    // Steps deep inside ranges of up to 2^32 - 2 frames, where the progress has 32 bits and
    // the frame index needs 64: around the middle, around 2^31, and at the end.
    const uint32_t window = 70000;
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
    uint64_t (*const steps[])(const twist_job &, uint64_t, uint64_t) = {
        twist_steps_reference, twist_steps_sse2, twist_steps_avx2, twist_steps_avx512};
    for (const part_case &c : cases) {
        for (const twist_options &opt :
             {options(true, true, true, 8), options(false, false, false, 8),
              options(false, true, true, 1)}) {
            SCOPED_TRACE(describe(opt) + ", steps from " + std::to_string(c.first_step) + " of " +
                         std::to_string(c.twistlen));
            std::vector<uint16_t> expected = mixed_values(window, c.first_step);
            std::vector<uint16_t> got = expected;
            const uint64_t end = c.first_step + window;
            const uint64_t expected_clips = twist_steps_reference(
                twist_job{expected.data(), c.first_step, c.twistlen, opt, rules_16{}}, c.first_step, end);
            const uint64_t clips = steps[static_cast<int>(GetParam())](
                {got.data(), c.first_step, c.twistlen, opt, rules_16{}}, c.first_step, end);
            EXPECT_EQ(clips, expected_clips);
            ASSERT_TRUE(got == expected);
        }
    }
}

TEST(TwistKernels, ThreadsSplitWithoutSeams)
{
    // The same range on 1 to 5 threads, with borders falling anywhere.
    const uint32_t frames = 300001;
    const twist_options opt = options(false, true, false, 7);
    std::vector<uint16_t> expected = mixed_values(frames, 11);
    const std::vector<uint16_t> source = expected;
    const frame_range range{1, frames};
    const uint64_t expected_clips = twist_frames_reference(expected.data(), range, opt);
    for (unsigned threads = 0; threads <= 5; ++threads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<uint16_t> got = source;
        EXPECT_EQ(twist_frames_with(got.data(), range, opt, twist_best_kernel(), threads),
                  expected_clips);
        EXPECT_TRUE(got == expected);
    }
}

TEST(TwistKernels, KeepsEveryOldValueAndTwistsTheSame)
{
    // What an undo step needs: the range's values as they were, every one of them, from blocks
    // that end inside a thread's slice and at its borders; and the same twist and clips as
    // without keeping. The frames around the range are neither kept nor changed.
    const uint32_t frames = 300007;
    const twist_options opt = options(true, false, true, 2);
    const std::vector<uint16_t> source = mixed_values(frames, 5);
    const frame_range range{3, frames - 2};
    std::vector<uint16_t> expected = source;
    const uint64_t expected_clips = twist_frames_reference(expected.data(), range, opt);
    const std::vector<uint16_t> old_expected(source.begin() + 2 * range.first,
                                             source.begin() + 2 * range.end);
    for (unsigned threads = 1; threads <= 3; ++threads) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<uint16_t> got = source;
        std::vector<uint16_t> old(2 * size_t{range.frames()} + 2, 0xDEAD);
        EXPECT_EQ(twist_frames_with(got.data(), range, opt, twist_best_kernel(), threads, old.data()),
                  expected_clips);
        EXPECT_TRUE(got == expected);
        EXPECT_TRUE(std::equal(old_expected.begin(), old_expected.end(), old.begin()));
        EXPECT_EQ(old[old.size() - 2], 0xDEAD) << "written past the range's values";
    }
    std::vector<uint16_t> got = source;
    std::vector<uint16_t> old(2 * size_t{range.frames()});
    EXPECT_EQ(twist_frames_keeping(got.data(), range, opt, old.data()), expected_clips);
    EXPECT_TRUE(got == expected);
    EXPECT_TRUE(old == old_expected);
}

INSTANTIATE_TEST_SUITE_P(Kernels, TwistKernel,
                         ::testing::Values(twist_kernel::sse2, twist_kernel::avx2,
                                           twist_kernel::avx512),
                         [](const ::testing::TestParamInfo<twist_kernel> &param) {
                             return std::string(twist_kernel_name(param.param));
                         });

}  // namespace
