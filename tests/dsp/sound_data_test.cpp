// SPDX-License-Identifier: GPL-3.0-or-later
// The 16-bit copy of wider values that is heard: its rounding and dither, and that a copy of a
// range is that range of a copy of the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "sound_data.h"

namespace {

int signed_of(uint16_t v) { return static_cast<int>(v) - 32768; }

std::vector<uint16_t> copy_of(value_form form, const void *values, uint32_t frames)
{
    std::vector<uint16_t> out(2 * size_t{frames}, 0);
    listening_copy(form, values, {0, frames}, out.data());
    return out;
}

}  // namespace

TEST(ListeningCopy, DitherIsTriangularOfOneLsb)
{
    int64_t sum = 0;
    uint64_t inner = 0;  // |d| below half an LSB
    int32_t low = 0, high = 0;
    constexpr uint64_t places = 1'000'000;
    for (uint64_t k = 0; k < places; ++k) {
        const int32_t d = listening_dither(k);
        sum += d;
        inner += d > -32768 && d < 32768;
        low = std::min(low, d);
        high = std::max(high, d);
    }
    EXPECT_GE(low, -65535);
    EXPECT_LE(high, 65535);
    EXPECT_LT(low, -60000);
    EXPECT_GT(high, 60000);
    EXPECT_NEAR(static_cast<double>(sum) / places, 0.0, 100.0);
    // For a triangle over -1 .. 1, three quarters lie within -1/2 .. 1/2.
    EXPECT_NEAR(static_cast<double>(inner) / places, 0.75, 0.005);
}

TEST(ListeningCopy, ExactValuesStayWithinOneLsbAndAverageToThemselves)
{
    // Values that 16 bits hold exactly, in each wider form: the copy is within one LSB, three
    // quarters of the time the value itself, and on average the value.
    struct form_case {
        value_form form;
        const char *name;
    };
    const form_case cases[] = {{form_int24, "24-bit"}, {form_int32, "32-bit"}, {form_float, "float"}};
    constexpr uint32_t frames = 200'000;
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> ints(2 * frames);
        std::vector<float> floats(2 * frames);
        std::vector<int> expected(2 * frames);
        for (uint32_t k = 0; k < 2 * frames; ++k) {
            const int v16 = static_cast<int>(k * 7919u % 65535u) - 32767;  // -32767 .. 32767
            expected[k] = v16;
            ints[k] = v16 * (1 << (c.form.bits - 16));
            floats[k] = static_cast<float>(v16) / 32768.0f;
        }
        const void *data = c.form.prec == precision::float32 ? static_cast<const void *>(floats.data())
                                                             : static_cast<const void *>(ints.data());
        const std::vector<uint16_t> copy = copy_of(c.form, data, frames);
        uint64_t same = 0;
        int64_t drift = 0;
        for (uint32_t k = 0; k < 2 * frames; ++k) {
            const int got = signed_of(copy[k]);
            ASSERT_LE(std::abs(got - expected[k]), 1) << "value " << k;
            same += got == expected[k];
            drift += got - expected[k];
        }
        EXPECT_NEAR(static_cast<double>(same) / (2 * frames), 0.75, 0.01);
        EXPECT_NEAR(static_cast<double>(drift) / (2 * frames), 0.0, 0.01);
    }
}

TEST(ListeningCopy, EqualChannelsStayEqualAndOthersKeepTheirOwnDither)
{
    // Frames whose two values are equal (a mono file made stereo) beside frames whose values
    // differ by the least step: the first are heard equal, the right taking the left's dither;
    // the others each with the dither of its own place, as a copy of the value alone gives.
    struct form_case {
        value_form form;
        const char *name;
    };
    const form_case cases[] = {{form_int24, "24-bit"}, {form_int32, "32-bit"}, {form_float, "float"}};
    constexpr uint32_t frames = 50'000;
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> ints(2 * frames);
        std::vector<float> floats(2 * frames);
        for (uint32_t f = 0; f < frames; ++f) {
            const int32_t v = static_cast<int32_t>((f * 2654435761u) % 200000u) - 100000;
            const int32_t step = f % 2 == 0 ? 0 : 1;  // even frames equal, odd ones not
            ints[2 * f] = v * (1 << (c.form.bits - 24 < 0 ? 0 : c.form.bits - 24));
            ints[2 * f + 1] = ints[2 * f] + step;
            floats[2 * f] = static_cast<float>(v) / 131072.0f;
            floats[2 * f + 1] = step ? std::nextafter(floats[2 * f], 1.0f) : floats[2 * f];
        }
        const void *data = c.form.prec == precision::float32 ? static_cast<const void *>(floats.data())
                                                             : static_cast<const void *>(ints.data());
        const std::vector<uint16_t> copy = copy_of(c.form, data, frames);
        uint64_t differ_after_own_dither = 0;
        for (uint32_t f = 0; f < frames; ++f) {
            if (f % 2 == 0) {
                ASSERT_EQ(copy[2 * f], copy[2 * f + 1]) << "frame " << f;
                continue;
            }
            // The right value alone, at the same place, as the copy of a stretch makes it.
            uint16_t alone[2] = {0, 0};
            if (c.form.prec == precision::float32) {
                const float pair[2] = {std::nextafter(floats[2 * f + 1], -1.0f), floats[2 * f + 1]};
                listening_copy_part(c.form, pair, f, 1, alone);
            } else {
                const int32_t pair[2] = {ints[2 * f + 1] - 1, ints[2 * f + 1]};
                listening_copy_part(c.form, pair, f, 1, alone);
            }
            ASSERT_EQ(copy[2 * f + 1], alone[1]) << "frame " << f;
            differ_after_own_dither += copy[2 * f] != copy[2 * f + 1];
        }
        EXPECT_GT(differ_after_own_dither, frames / 8) << "the channels' own dithers differ";
        // A copy of any stretch still equals that stretch of the whole.
        std::vector<uint16_t> part(2 * 1001);
        const uint32_t first = 12'345;
        if (c.form.prec == precision::float32)
            listening_copy_part(c.form, floats.data() + 2 * first, first, 1001, part.data());
        else
            listening_copy_part(c.form, ints.data() + 2 * first, first, 1001, part.data());
        EXPECT_TRUE(std::equal(part.begin(), part.end(), copy.begin() + 2 * first));
    }
}

TEST(ListeningCopy, ExtremesAndValuesBeyondFullScale)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float floats[] = {2.0f, -3.5f, nan, 0.0f, 1.0f, -1.0f};
    const std::vector<uint16_t> f = copy_of(form_float, floats, 3);
    EXPECT_EQ(f[0], 0xFFFF);  // beyond full scale: the extreme on its side
    EXPECT_EQ(f[1], 0x0000);
    EXPECT_EQ(f[2], 0x8000);  // not a number: silence
    EXPECT_LE(std::abs(signed_of(f[3])), 1);
    EXPECT_GE(signed_of(f[4]), 32766);  // full scale itself is held within 16 bits
    EXPECT_LE(signed_of(f[5]), -32767);

    const int32_t ints24[] = {8388607, -8388608, 0, 255};
    const std::vector<uint16_t> i = copy_of(form_int24, ints24, 2);
    EXPECT_GE(signed_of(i[0]), 32766);
    EXPECT_LE(signed_of(i[0]), 32767);
    EXPECT_GE(signed_of(i[1]), -32768);
    EXPECT_LE(signed_of(i[1]), -32767);
    EXPECT_LE(std::abs(signed_of(i[2])), 1);
    EXPECT_GE(signed_of(i[3]), 0);  // 255/256 of an LSB: 0 or 1
    EXPECT_LE(signed_of(i[3]), 1);
}

TEST(ListeningCopy, ARangeCopiedAloneEqualsThatRangeOfTheWhole)
{
    // Long enough to be split over threads, with ranges that start and end anywhere.
    constexpr uint32_t frames = 1'500'000;
    std::vector<int32_t> ints(2 * size_t{frames});
    uint32_t state = 12345;
    for (int32_t &v : ints) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int32_t>(state) >> 8;  // 24-bit
    }
    const std::vector<uint16_t> whole = copy_of(form_int24, ints.data(), frames);
    const frame_range ranges[] = {{0, frames}, {1, 2}, {777'777, 1'400'001}, {frames - 3, frames}};
    for (const frame_range r : ranges) {
        std::vector<uint16_t> part(whole.size(), 0x1234);
        listening_copy(form_int24, ints.data(), r, part.data());
        for (uint64_t k = 0; k < part.size(); ++k) {
            const bool inside = k >= 2 * uint64_t{r.first} && k < 2 * uint64_t{r.end};
            ASSERT_EQ(part[k], inside ? whole[k] : 0x1234) << "range " << r.first << ".." << r.end << " value " << k;
        }
    }
}

// The sound in memory at each precision: its length, rate and blocks, which values it gives
// for which form, and a resize that keeps the first frames' values.
TEST(SoundData, HoldsItsFramesAtItsPrecisionAndResizesKeepingTheFirstValues)
{
    struct form_case {
        value_form form;
        const char *name;
    };
    const form_case cases[] = {
        {form_int16, "16-bit"}, {form_int24, "24-bit"}, {form_int32, "32-bit"}, {form_float, "float"}};
    constexpr uint32_t frames = 1000;
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        sound_data snd = sound_data::allocate(c.form, frames, 44100);
        ASSERT_TRUE(snd);
        EXPECT_EQ(snd.form(), c.form);
        EXPECT_EQ(snd.frames(), frames);
        EXPECT_EQ(snd.rate_hz(), 44100);
        ASSERT_NE(snd.values(), nullptr);
        // The values at their precision are the heard ones for 16 bits; a wider form keeps no
        // 16-bit copy.
        EXPECT_EQ(snd.heard(), c.form.wide() ? nullptr : snd.values());
        EXPECT_EQ(snd.ints() != nullptr, c.form.prec == precision::int32);
        EXPECT_EQ(snd.floats() != nullptr, c.form.prec == precision::float32);
        auto *bytes = static_cast<unsigned char *>(snd.values());
        const std::size_t value_bytes = 2 * std::size_t{frames} * c.form.value_bytes();
        for (std::size_t k = 0; k < value_bytes; ++k)
            bytes[k] = static_cast<unsigned char>(k * 7 + 3);

        // Larger, as a compressed file that gives more than was thought: the values are kept.
        ASSERT_TRUE(snd.resize(3 * frames));
        EXPECT_EQ(snd.frames(), 3 * frames);
        bytes = static_cast<unsigned char *>(snd.values());
        std::size_t wrong = 0;
        for (std::size_t k = 0; k < value_bytes; ++k)
            wrong += bytes[k] != static_cast<unsigned char>(k * 7 + 3);
        EXPECT_EQ(wrong, 0u);

        // Smaller, as a file cut short: the first values kept, down to none with a block left.
        ASSERT_TRUE(snd.resize(10));
        EXPECT_EQ(snd.frames(), 10u);
        const std::size_t last = 10 * c.form.frame_bytes() - 1;
        EXPECT_EQ(static_cast<unsigned char *>(snd.values())[last], static_cast<unsigned char>(last * 7 + 3));
        EXPECT_EQ(static_cast<unsigned char *>(snd.values())[5], static_cast<unsigned char>(5 * 7 + 3));
        ASSERT_TRUE(snd.resize(0));
        EXPECT_EQ(snd.frames(), 0u);
        EXPECT_TRUE(snd);
        EXPECT_NE(snd.values(), nullptr);
    }
}

TEST(SoundData, NoneHasNoFramesAndAnEmptySoundStillHasItsBlocks)
{
    const sound_data none;
    EXPECT_FALSE(none);
    EXPECT_EQ(none.frames(), 0u);
    EXPECT_EQ(none.rate_hz(), 0);
    EXPECT_EQ(none.heard(), nullptr);
    EXPECT_EQ(none.values(), nullptr);
    sound_data copy_of_none;
    EXPECT_FALSE(copy_of_none.resize(10)) << "nothing to resize";

    // A file of no frames gives a sound all the same, whose values are never a null pointer.
    const sound_data empty = sound_data::allocate(form_float, 0, 8000);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.frames(), 0u);
    EXPECT_EQ(empty.heard(), nullptr) << "a float sound keeps no 16-bit copy";
    EXPECT_NE(empty.values(), nullptr);
    const sound_data empty16 = sound_data::allocate(form_int16, 0, 8000);
    ASSERT_TRUE(empty16);
    EXPECT_NE(empty16.heard(), nullptr);

    // More frames than 32 bits count are no sound.
    EXPECT_FALSE(sound_data::allocate(form_int16, uint64_t{1} << 32, 44100));
}

TEST(SoundData, ReleasedBlocksAreTheSoundsAndLeaveNone)
{
    for (const value_form form : {form_int16, form_int24, form_float}) {
        sound_data snd = sound_data::allocate(form, 500, 48000);
        ASSERT_TRUE(snd);
        const void *values = snd.values();
        std::vector<freed_block> blocks = snd.release_blocks();
        EXPECT_FALSE(snd);
        EXPECT_EQ(snd.frames(), 0u);
        ASSERT_EQ(blocks.size(), 1u) << "the values alone, whatever the form";
        EXPECT_EQ(blocks[0].p, values);
        EXPECT_EQ(blocks[0].bytes, 500u * form.frame_bytes());
        for (const freed_block &b : blocks)
            std::free(b.p);
    }
}

// The heard values a stretch at a time: a 16-bit sample's own, in place; a wider one's, the
// stretch of the whole copy, made into the reader's buffer, whatever was read before.
TEST(HeardReader, AStretchIsThatStretchOfTheWholeCopy)
{
    constexpr uint32_t frames = 5000;
    const frame_range stretches[] = {{0, frames}, {4999, 5000}, {17, 4000}, {3, 3}, {1234, 1300}};
    for (const value_form form : {form_int16, form_int24, form_int32, form_float}) {
        SCOPED_TRACE(form.bits);
        std::vector<unsigned char> values(frames * form.frame_bytes());
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
        if (form == form_float)
            for (uint32_t k = 0; k < 2 * frames; ++k)
                reinterpret_cast<float *>(values.data())[k] = static_cast<float>(std::sin(0.1 * k) * 1.2);
        if (form == form_int24)
            for (uint32_t k = 0; k < 2 * frames; ++k)
                reinterpret_cast<int32_t *>(values.data())[k] >>= 8;
        const std::vector<uint16_t> whole = copy_of(form, values.data(), frames);
        heard_reader reader({form, values.data()});
        EXPECT_EQ(reader.in_place(), !form.wide());
        for (const frame_range r : stretches) {
            const uint16_t *got = reader.frames(r);
            if (!form.wide()) {
                EXPECT_EQ(static_cast<const void *>(got), values.data() + 4 * std::size_t{r.first});
            }
            for (uint64_t k = 0; k < 2 * uint64_t{r.frames()}; ++k)
                ASSERT_EQ(got[k], whole[2 * uint64_t{r.first} + k]) << r.first << " .. " << r.end << ", value " << k;
        }
    }
}
