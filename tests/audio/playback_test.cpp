// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "sound_data.h"
#include "twist_cases.h"
#include "twist_plan.h"

TEST(PlayStartFrame, SliderStandsForFrameOnTheViewScale)
{
    struct Case {
        int slider;
        uint32_t len_frames;
        uint32_t frame;
    };
    const Case cases[] = {
        {0, 7, 0},
        {350, 7, 3},
        {699, 7, 6},
        {700, 7, 7},
        {0, 10'000'000, 0},
        {350, 10'000'000, 5'000'000},
        {700, 10'000'000, 10'000'000},     // 7e9 does not fit 32 bits: no wrap
        {700, 4'294'967'295u, 4'294'967'295u},
        {1, 4'294'967'295u, 6'135'667},    // floor(4294967295 / 700)
    };
    for (const Case &c : cases)
        EXPECT_EQ(play_start_frame(c.slider, c.len_frames), c.frame) << c.slider << " of " << c.len_frames;
}

TEST(PlayPress, StateTable)
{
    struct Case {
        bool has_sample;
        bool playing;
        bool playing_after;
        press_action action;
    };
    const Case cases[] = {
        {false, false, false, press_action::none},
        {false, true, true, press_action::none},  // a press without a sample changes nothing
        {true, false, true, press_action::start},
        {true, true, false, press_action::stop},
    };
    for (const Case &c : cases) {
        const play_press p = on_play_press(c.has_sample, c.playing);
        EXPECT_EQ(p.playing, c.playing_after) << c.has_sample << c.playing;
        EXPECT_EQ(p.action, c.action) << c.has_sample << c.playing;
    }
}

// The frames a play produces, against the sample read one frame at a time: plays from the start,
// from the middle, to the end, looping over a stretch and wrapping inside a block, and blocks that
// begin anywhere in them.
TEST(PlayBlocks, EachFrameAsTheSampleHoldsItLoopingWithoutAGap)
{
    constexpr uint32_t len_frames = 1000;
    std::vector<uint16_t> values(2 * len_frames);
    for (uint32_t i = 0; i < 2 * len_frames; ++i)
        values[i] = static_cast<uint16_t>(i * 37u + (i % 2 ? 40000u : 3u));
    values[10] = 0;        // the extremes: -32768 and 32767
    values[11] = 65535;
    struct Case {
        frame_range frames;
        bool loop;
    };
    const Case cases[] = {
        {{0, len_frames}, false},
        {{333, len_frames}, false},
        {{5, 6}, false},
        {{100, 357}, true},
        {{998, 1000}, true},
        {{7, 8}, true},  // one frame over and over
    };
    for (const Case &c : cases) {
        const play_plan plan{c.frames, c.loop};
        const uint64_t n = c.frames.frames();
        for (uint64_t index : {uint64_t{0}, uint64_t{1}, n - 1, n, n + 3, 5 * n + 2}) {
            for (uint32_t count : {1u, 7u, 256u, 1500u}) {
                std::vector<int16_t> out(2 * count, 0x5A5A);
                const uint32_t got = fill_play_block(values.data(), plan, index, out.data(), count);
                const uint32_t expected = c.loop ? count : (index >= n ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, n - index)));
                ASSERT_EQ(got, expected) << c.frames.first << ".." << c.frames.end << " from " << index;
                for (uint32_t i = 0; i < got; ++i) {
                    const uint64_t k = index + i;
                    const uint32_t frame = c.frames.first + static_cast<uint32_t>(c.loop ? k % n : k);
                    ASSERT_EQ(frame_of_play(plan, k), frame);
                    for (int ch = 0; ch < 2; ++ch)
                        ASSERT_EQ(out[2 * i + ch], static_cast<int32_t>(values[2 * frame + ch]) - 32768)
                            << "frame " << frame << " from " << index;
                }
                for (uint32_t i = 2 * got; i < 2 * count; ++i)
                    ASSERT_EQ(out[i], 0x5A5A) << "written past the end of the play";
            }
        }
    }
}

namespace {

// What the device gets of value `k` of `values` (of `form`) in `format`, as its bytes: in the
// data's own precision the value itself (an integer of B bits times 2^(32 - B), a float as it
// is), in s16 the 16-bit copy `heard` holds of it, signed.
std::vector<unsigned char> sent_value(value_form form, const void *values, const std::vector<uint16_t> &heard,
                                      uint64_t k, device_format format)
{
    std::vector<unsigned char> bytes(format == device_format::s16 ? 2 : 4);
    if (format == device_format::s16) {
        const int16_t v = static_cast<int16_t>(static_cast<int32_t>(heard[k]) - 32768);
        std::memcpy(bytes.data(), &v, 2);
    } else if (format == device_format::s32) {
        const int64_t v = int64_t{static_cast<const int32_t *>(values)[k]} * (int64_t{1} << (32 - form.bits));
        const int32_t held = static_cast<int32_t>(v);
        EXPECT_EQ(held, v) << "within 32 bits";
        std::memcpy(bytes.data(), &held, 4);
    } else {
        std::memcpy(bytes.data(), static_cast<const float *>(values) + k, 4);
    }
    return bytes;
}

// The heard 16-bit copy of all of `values` (of `form`), dithered by place.
std::vector<uint16_t> heard_copy(value_form form, const void *values, uint32_t frames)
{
    std::vector<uint16_t> heard(2 * size_t{frames});
    if (form.wide())
        listening_copy(form, values, {0, frames}, heard.data());
    else
        std::memcpy(heard.data(), values, heard.size() * 2);
    return heard;
}

}  // namespace

TEST(DeviceFormat, EachFormSentAtItsOwnPrecision)
{
    struct Case {
        value_form form;
        device_format format;
        unsigned frame_bytes;
    };
    const Case cases[] = {
        {form_int16, device_format::s16, 4},
        {form_int24, device_format::s32, 8},
        {form_int32, device_format::s32, 8},
        {form_float, device_format::float32, 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(format_for(c.form), c.format) << c.form.bits;
        EXPECT_EQ(device_frame_bytes(c.format), c.frame_bytes) << c.form.bits;
    }
}

// The blocks of a play at each precision, in the format the device takes: the document's values
// themselves where it takes their precision, their dithered 16-bit copy where it takes only 16
// bits; blocks that begin anywhere, across a loop's wrap, and the end of a play that does not
// loop, with nothing written past it.
TEST(PlayBlocks, EachPrecisionAsTheDeviceTakesIt)
{
    constexpr uint32_t len_frames = 3000;
    for (const value_form form : {form_int16, form_int24, form_int32, form_float}) {
        std::vector<unsigned char> data(len_frames * form.frame_bytes());
        for (uint64_t k = 0; k < 2 * uint64_t{len_frames}; ++k) {
            const double v = k < 4 ? (k % 2 ? 0.99999 : -1.0) : 0.8 * std::sin(0.021 * static_cast<double>(k));
            if (form == form_int32)
                reinterpret_cast<int32_t *>(data.data())[k] = static_cast<int32_t>(std::floor(v * 2147483647.0));
            else
                twist_cases::store_tone_value(form, data.data(), k, v);
        }
        if (form == form_float)
            reinterpret_cast<float *>(data.data())[7] = 1.75f;  // beyond full scale, sent as it is
        const std::vector<uint16_t> heard = heard_copy(form, data.data(), len_frames);
        for (const device_format format : {format_for(form), device_format::s16}) {
            SCOPED_TRACE(std::to_string(form.bits) + (form == form_float ? " float" : " int") + " sent as " +
                         std::to_string(static_cast<int>(format)));
            const unsigned out_frame = device_frame_bytes(format);
            for (const play_plan plan : {play_plan{{0, len_frames}, false}, play_plan{{100, 1357}, true},
                                         play_plan{{2990, 3000}, false}}) {
                const uint64_t n = plan.frames.frames();
                for (const uint64_t index : {uint64_t{0}, uint64_t{3}, n - 1, n + 5}) {
                    for (const uint32_t count : {1u, 300u, 4096u}) {
                        std::vector<unsigned char> out(size_t{count} * out_frame + 8, 0xA5);
                        const uint32_t got =
                            fill_play_block({form, data.data()}, plan, index, out.data(), count, format);
                        const uint32_t expected = plan.loop ? count
                                                  : index >= n ? 0
                                                               : static_cast<uint32_t>(std::min<uint64_t>(count, n - index));
                        ASSERT_EQ(got, expected);
                        for (uint32_t i = 0; i < got; ++i) {
                            const uint32_t frame = frame_of_play(plan, index + i);
                            for (int ch = 0; ch < 2; ++ch) {
                                const std::vector<unsigned char> want =
                                    sent_value(form, data.data(), heard, 2 * uint64_t{frame} + ch, format);
                                ASSERT_EQ(std::memcmp(out.data() + size_t{i} * out_frame + ch * want.size(), want.data(),
                                                      want.size()),
                                          0)
                                    << "frame " << frame << " channel " << ch << " from " << index;
                            }
                        }
                        for (size_t b = size_t{got} * out_frame; b < out.size(); ++b)
                            ASSERT_EQ(out[b], 0xA5) << "written past the end of the play";
                    }
                }
            }
        }
    }
}

// The last frames of the longest sample: no index wraps.
TEST(PlayBlocks, FramesNearTheEndOfTheLongestSample)
{
    const play_plan plan{{0xFFFF'FFF0u, 0xFFFF'FFFFu}, true};
    EXPECT_EQ(frame_of_play(plan, 14), 0xFFFF'FFFEu);
    EXPECT_EQ(frame_of_play(plan, 15), 0xFFFF'FFF0u);
    EXPECT_EQ(frame_of_play(plan, (uint64_t{1} << 40) * 15 + 3), 0xFFFF'FFF3u);
    const play_plan once{{1u << 31, 0xFFFF'FFFFu}, false};
    EXPECT_EQ(frame_of_play(once, 0x7FFF'FFFEu), 0xFFFF'FFFEu);
}

// A preview's blocks, of any length and across the loop's wrap, are the heard values of the
// sample once twisted in place: its own 16-bit values, or the dithered copy of wider ones.
TEST(PreviewBlocks, TheLoopIsWhatTheTwistedSampleWouldBeHeardAs)
{
    const uint32_t frames = 30000;
    const frame_range range{4000, 21002};
    for (const value_form form : {form_int16, form_int24, form_float}) {
        SCOPED_TRACE(form.bits);
        std::vector<unsigned char> data(frames * form.frame_bytes());
        for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k) {
            const double v = 0.9 * std::sin(0.013 * static_cast<double>(k / 2) + (k % 2 ? 0.3 : 0.0));
            twist_cases::store_tone_value(form, data.data(), k, v);
        }
        twist_options opt;
        opt.right = false;
        opt.n = 3;
        opt.fade_ms = 10;
        const twist_plan plan = plan_twist(form, data.data(), range, opt, 44100);
        std::vector<unsigned char> twisted = data;
        twist_planned(form, twisted.data(), range, plan, nullptr);
        std::vector<uint16_t> heard(2 * size_t{frames});
        if (form.wide())
            listening_copy(form, twisted.data(), {0, frames}, heard.data());
        else
            std::memcpy(heard.data(), twisted.data(), heard.size() * 2);

        const preview_source source{form, data.data(), range};
        std::vector<unsigned char> scratch;
        const uint32_t lengths[] = {512, 1, 4096, 777};
        uint64_t index = 0;
        for (int b = 0; index < 2 * uint64_t{range.frames()} + 5000; ++b) {
            const uint32_t count = lengths[b % 4];
            std::vector<int16_t> out(2 * size_t{count});
            fill_preview_block(source, plan, index, out.data(), count, scratch);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t frame = frame_of_play({range, true}, index + i);
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(out[2 * i + c], static_cast<int16_t>(heard[2 * frame + c] - 32768))
                        << "loop frame " << index + i << " channel " << c;
            }
            index += count;
        }
    }
}

// A preview's blocks in the format the device takes: the twisted values at their own precision,
// or their dithered 16-bit copy where the device takes only 16 bits, as the twisted sample
// would be played.
TEST(PreviewBlocks, TheLoopAtEachPrecisionAsTheDeviceTakesIt)
{
    const uint32_t frames = 12000;
    const frame_range range{1000, 9001};
    for (const value_form form : {form_int16, form_int24, form_float}) {
        std::vector<unsigned char> data(frames * form.frame_bytes());
        for (uint64_t k = 0; k < 2 * uint64_t{frames}; ++k)
            twist_cases::store_tone_value(form, data.data(), k,
                                          0.9 * std::sin(0.017 * static_cast<double>(k / 2) + (k % 2 ? 0.5 : 0.0)));
        twist_options opt;
        opt.n = 2;
        opt.fade_ms = 5;
        const twist_plan plan = plan_twist(form, data.data(), range, opt, 44100);
        std::vector<unsigned char> twisted = data;
        twist_planned(form, twisted.data(), range, plan, nullptr);
        const std::vector<uint16_t> heard = heard_copy(form, twisted.data(), frames);
        const preview_source source{form, data.data(), range};
        for (const device_format format : {format_for(form), device_format::s16}) {
            SCOPED_TRACE(std::to_string(form.bits) + " sent as " + std::to_string(static_cast<int>(format)));
            const unsigned out_frame = device_frame_bytes(format);
            std::vector<unsigned char> scratch;
            uint64_t index = 0;
            for (const uint32_t count : {512u, 3u, 8000u, 700u}) {
                std::vector<unsigned char> out(size_t{count} * out_frame);
                fill_preview_block(source, plan, index, out.data(), count, scratch, format);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t frame = frame_of_play({range, true}, index + i);
                    for (int ch = 0; ch < 2; ++ch) {
                        const std::vector<unsigned char> want =
                            sent_value(form, twisted.data(), heard, 2 * uint64_t{frame} + ch, format);
                        ASSERT_EQ(std::memcmp(out.data() + size_t{i} * out_frame + ch * want.size(), want.data(),
                                              want.size()),
                                  0)
                            << "loop frame " << index + i << " channel " << ch;
                    }
                }
                index += count;
            }
        }
    }
}
