// SPDX-License-Identifier: GPL-3.0-or-later
// The sums over the heard copy of wide integers, made as they are read: every kernel the
// processor has gives the sums of the copy listening_copy_part makes, for random, full-scale and
// equal-channel values, at every start and length short of a few vectors, and across the place
// where the places' low half wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "heard_sums.h"
#include "sound_data.h"
#include "stereo_field.h"

namespace {

// The plain sums of the heard copy as listening_copy_part makes it.
heard_int_sums copy_sums(value_form form, const int32_t *values, uint64_t first_value, uint32_t frames)
{
    std::vector<uint16_t> copy(2 * size_t{frames});
    listening_copy_part(form, values, first_value / 2, frames, copy.data());
    heard_int_sums s;
    for (uint32_t f = 0; f < frames; ++f)
        s.take(int32_t{copy[2 * f]} - 32768, int32_t{copy[2 * f + 1]} - 32768);
    return s;
}

::testing::AssertionResult same_sums(const heard_int_sums &got, const heard_int_sums &want)
{
    if (got.ll == want.ll && got.rr == want.rr && got.lr == want.lr && got.min_l == want.min_l &&
        got.max_l == want.max_l && got.min_r == want.min_r && got.max_r == want.max_r)
        return ::testing::AssertionSuccess();
    auto text = [](const heard_int_sums &s) {
        return "ll " + std::to_string(s.ll) + " rr " + std::to_string(s.rr) + " lr " + std::to_string(s.lr) +
               " L " + std::to_string(s.min_l) + ".." + std::to_string(s.max_l) + " R " +
               std::to_string(s.min_r) + ".." + std::to_string(s.max_r);
    };
    return ::testing::AssertionFailure() << "got " << text(got) << ", want " << text(want);
}

struct values_case {
    const char *name;
    value_form form;
    // Value i (left at even i) from a random 32-bit draw.
    int32_t (*value)(uint32_t draw, int bits);
    // Every other frame's right value is its left one, whose copy it then takes.
    bool equal_frames;
};

int32_t in_range(uint32_t draw, int bits)
{
    return bits == 32 ? static_cast<int32_t>(draw) : static_cast<int32_t>(draw >> (32 - bits)) - (1 << (bits - 1));
}

int32_t full_scale(uint32_t draw, int bits)
{
    const int32_t most = bits == 32 ? INT32_MAX : (1 << (bits - 1)) - 1;
    return draw & 1 ? most : -most - 1;
}

const values_case values_cases[] = {
    {"Random24", form_int24, in_range, false},
    {"Random32", form_int32, in_range, false},
    // Full scale rounds up past 32767 with most dithers: the copy holds it there.
    {"FullScale24", form_int24, full_scale, false},
    {"FullScale32", form_int32, full_scale, false},
    {"EqualChannels24", form_int24, in_range, true},
    {"EqualChannels32", form_int32, in_range, true},
};

void PrintTo(const values_case &c, std::ostream *os)
{
    *os << c.name;
}

class HeardSumsTest : public ::testing::TestWithParam<values_case> {
protected:
    std::vector<int32_t> make(uint32_t frames) const
    {
        const values_case &c = GetParam();
        std::mt19937 random(2024);
        std::vector<int32_t> v(2 * size_t{frames});
        for (size_t f = 0; f < frames; ++f) {
            v[2 * f] = c.value(static_cast<uint32_t>(random()), c.form.bits);
            const int32_t own = c.value(static_cast<uint32_t>(random()), c.form.bits);
            v[2 * f + 1] = c.equal_frames && f % 2 == 0 ? v[2 * f] : own;
        }
        return v;
    }
};

const heard_kernel kernels[] = {heard_kernel::plain, heard_kernel::avx2, heard_kernel::avx512};

const char *name_of(heard_kernel k)
{
    return k == heard_kernel::plain ? "plain" : k == heard_kernel::avx2 ? "avx2" : "avx512";
}

// Every start from 0 to 9 frames in and every length up to 40 frames (whole vectors of each
// width and the tails after them), then a long run.
TEST_P(HeardSumsTest, EveryKernelGivesTheSumsOfTheCopy)
{
    const value_form form = GetParam().form;
    const std::vector<int32_t> v = make(5000);
    for (const heard_kernel k : kernels) {
        if (!heard_kernel_available(k))
            continue;
        for (uint32_t first = 0; first <= 9; ++first)
            for (uint32_t frames = 0; frames <= 40; ++frames)
                ASSERT_TRUE(same_sums(heard_sums_with(k, v.data() + 2 * first, form.bits, 2 * first, frames),
                                      copy_sums(form, v.data() + 2 * first, 2 * first, frames)))
                    << name_of(k) << ", frames " << first << " + " << frames;
        EXPECT_TRUE(same_sums(heard_sums_with(k, v.data(), form.bits, 0, 5000), copy_sums(form, v.data(), 0, 5000)))
            << name_of(k);
    }
}

// Places from 2^32 on fold their high half into the mix: a run that begins a few frames before
// that place (as frames past 2^31 of a long sample do) and goes past it.
TEST_P(HeardSumsTest, ARunAcrossTheWrapOfThePlacesLowHalf)
{
    const value_form form = GetParam().form;
    const std::vector<int32_t> v = make(300);
    for (const uint64_t first_value : {(uint64_t{1} << 32) - 2 * 37, (uint64_t{1} << 32) - 2, uint64_t{1} << 32}) {
        for (const heard_kernel k : kernels) {
            if (!heard_kernel_available(k))
                continue;
            EXPECT_TRUE(same_sums(heard_sums_with(k, v.data(), form.bits, first_value, 300),
                                  copy_sums(form, v.data(), first_value, 300)))
                << name_of(k) << ", from place " << first_value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, HeardSumsTest, ::testing::ValuesIn(values_cases),
                         [](const auto &named) { return std::string(named.param.name); });

}  // namespace

// The stereo field's sums of a wide sample: long ranges are summed in parts on threads, each
// part's copy made from its own first place; together they give the sums of the whole copy.
TEST(HeardSumsOfASample, TheFieldsSumsAreThoseOfTheWholeCopy)
{
    constexpr uint32_t frames = (1u << 21) + 13;
    std::mt19937 random(77);
    for (const value_form form : {form_int24, form_int32}) {
        std::vector<int32_t> v(2 * size_t{frames});
        for (int32_t &x : v)
            x = in_range(static_cast<uint32_t>(random()), form.bits);
        std::vector<uint16_t> copy(v.size());
        listening_copy(form, v.data(), {0, frames}, copy.data());
        for (const frame_range range : {frame_range{0, frames}, frame_range{5, frames - 3}, frame_range{7, 40}}) {
            field_sums want;
            for (uint32_t f = range.first; f < range.end; ++f) {
                const int32_t l = int32_t{copy[2 * f]} - 32768;
                const int32_t r = int32_t{copy[2 * f + 1]} - 32768;
                want.ll += int64_t{l} * l;
                want.rr += int64_t{r} * r;
                want.lr += int64_t{l} * r;
                want.min_l = std::min(want.min_l, copy[2 * f]);
                want.max_l = std::max(want.max_l, copy[2 * f]);
                want.min_r = std::min(want.min_r, copy[2 * f + 1]);
                want.max_r = std::max(want.max_r, copy[2 * f + 1]);
            }
            const field_sums got = sums_of(held_values(form, v.data()), range);
            EXPECT_EQ(got.ll, want.ll) << form.bits << " bits, frames " << range.first << " .. " << range.end;
            EXPECT_EQ(got.rr, want.rr) << form.bits << " bits";
            EXPECT_EQ(got.lr, want.lr) << form.bits << " bits";
            EXPECT_EQ(got.min_l, want.min_l) << form.bits << " bits";
            EXPECT_EQ(got.max_l, want.max_l) << form.bits << " bits";
            EXPECT_EQ(got.min_r, want.min_r) << form.bits << " bits";
            EXPECT_EQ(got.max_r, want.max_r) << form.bits << " bits";
        }
    }
}
