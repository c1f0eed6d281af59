// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

uint32_t play_start_frame(int slider_columns, uint32_t len_frames)
{
    return frame_at_column(len_frames, slider_columns);
}

uint32_t frame_of_play(play_plan plan, uint64_t index)
{
    // A looping plan must not be empty, since n is the divisor below. With frames 100 to 150
    // looped, n is 50 and index 120 gives 100 + 120 % 50 = frame 120, in the third pass.
    const uint64_t n = plan.frames.frames();
    return plan.frames.first + static_cast<uint32_t>(plan.loop ? index % n : index);
}

device_format format_for(value_form form)
{
    switch (form.prec) {
    case precision::int16: return device_format::s16;
    case precision::int32: return device_format::s32;
    case precision::float32: return device_format::float32;
    }
    return device_format::s16;
}

unsigned device_frame_bytes(device_format format)
{
    return format == device_format::s16 ? 4 : 8;
}

void device_values(value_form form, const void *values, uint64_t first_frame, uint32_t frames, device_format format,
                   void *out)
{
    const uint64_t count = 2 * uint64_t{frames};
    switch (format) {
    // Both branches leave unsigned 16-bit values in `out`, so one pass of sign flipping serves
    // narrow and wide forms: 32768 becomes 0, and 0 becomes -32768.
    case device_format::s16: {
        auto *to = static_cast<uint16_t *>(out);
        if (form.wide())
            listening_copy_part(form, values, first_frame, frames, to);
        else
            std::memcpy(to, values, count * sizeof(uint16_t));
        // The unsigned value less 32768, as a signed 16-bit value: its top bit flipped.
        for (uint64_t i = 0; i < count; ++i)
            to[i] ^= 0x8000u;
        return;
    }
    case device_format::s32: {
        const auto *in = static_cast<const int32_t *>(values);
        auto *to = static_cast<int32_t *>(out);
        // For 24 bits the shift is 8, so 1 becomes 256 and -1 becomes -256. Shifting as unsigned
        // keeps a negative value's bits without shifting a signed number.
        const int shift = 32 - form.bits;
        for (uint64_t i = 0; i < count; ++i)
            to[i] = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << shift);
        return;
    }
    case device_format::float32:
        std::memcpy(out, values, count * sizeof(float));
        return;
    }
}

uint32_t fill_play_block(held_values values, play_plan plan, uint64_t index, void *out, uint32_t count,
                         device_format format)
{
    const uint64_t n = plan.frames.frames();
    const uint64_t frame_bytes = values.form.frame_bytes();
    const uint64_t out_frame_bytes = device_frame_bytes(format);
    uint32_t done = 0;
    // Each pass writes one unbroken run. With frames 100 to 150, index 40 and count 30, the first
    // run is frames 140 to 149; a loop then writes 20 more from frame 100, while a single play
    // stops and returns 10.
    while (done < count) {
        if (!plan.loop && index >= n)
            break;
        // From the frame `index` stands for up to the end of the frames, or of the block.
        const uint32_t from = frame_of_play(plan, index);
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(plan.frames.end - from, count - done));
        // `values` holds the whole sample, so the data pointer moves on by `from` frames. The same
        // `from` is passed as the first frame, which keeps the dither tied to the place in the
        // sample, whatever the block boundaries.
        device_values(values.form, static_cast<const unsigned char *>(values.data) + frame_bytes * from, from, run,
                      format, static_cast<unsigned char *>(out) + out_frame_bytes * done);
        done += run;
        index += run;
    }
    return done;
}

void fill_preview_block(const preview_source &source, const twist_plan &plan, uint64_t index, void *out,
                        uint32_t count, std::vector<unsigned char> &scratch, device_format format)
{
    const play_plan loop{source.frames, true};
    const uint64_t frame_bytes = source.form.frame_bytes();
    const uint64_t out_frame_bytes = device_frame_bytes(format);
    // The buffer grows to the largest block asked for and is kept by the caller, so later blocks
    // of that size or less allocate nothing.
    if (scratch.size() < count * frame_bytes)
        scratch.resize(count * frame_bytes);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t from = frame_of_play(loop, index);
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(source.frames.end - from, count - done));
        // The twist counts its steps from the start of the range, while device_values below needs
        // the place in the whole sample: in a range from frame 100, frame 140 is step 40.
        const uint64_t step = from - source.frames.first;
        const auto *in = static_cast<const unsigned char *>(source.data) + frame_bytes * from;
        twist_part(source.form, plan, in, step, step + run, scratch.data());
        device_values(source.form, scratch.data(), from, run, format,
                      static_cast<unsigned char *>(out) + out_frame_bytes * done);
        done += run;
        index += run;
    }
}

play_press on_play_press(bool has_sample, bool playing)
{
    // Without a sample a press leaves the state as it was and asks nothing of the voice.
    if (!has_sample)
        return {playing, press_action::none};
    return playing ? play_press{false, press_action::stop} : play_press{true, press_action::start};
}
