/*
 * Turns a play plan and a running frame index into device samples; the caller keeps the index, so
 * nothing here holds state between blocks.
 */
#include "playback.h"

#include <cstddef>

uint32_t play_start_frame(int slider_columns, uint32_t len_frames)
{
    return frame_at_column(len_frames, slider_columns);
}

uint32_t frame_of_play(play_plan plan, uint64_t index)
{
    const uint64_t n = plan.frames.frames();
    return plan.frames.first + static_cast<uint32_t>(plan.loop ? index % n : index);
}

uint32_t fill_play_block(const uint16_t *values, play_plan plan, uint64_t index, int16_t *out, uint32_t count)
{
    const uint64_t n = plan.frames.frames();
    uint32_t done = 0;
    while (done < count) {
        // Without this test a finished play would get a run of 0 at index n and stay in this loop
        // for ever.
        if (!plan.loop && index >= n)
            break;
        // From the frame `index` stands for up to the end of the frames, or of the block.
        const uint32_t from = frame_of_play(plan, index);
        // Looping frames 10 to 14 (end excluded) from index 3 with count 6 copies runs of 1, 4 and
        // 1 frames.
        uint64_t run = plan.frames.end - from;
        if (run > count - done)
            run = count - done;
        const uint16_t *in = values + 2 * uint64_t{from};
        for (uint64_t i = 0; i < 2 * run; ++i)
            out[2 * done + i] = static_cast<int16_t>(static_cast<int32_t>(in[i]) - 32768);
        done += static_cast<uint32_t>(run);
        index += run;
    }
    return done;
}

play_press on_play_press(bool has_sample, bool playing)
{
    if (!has_sample)
        return {playing, press_action::none};
    return playing ? play_press{false, press_action::stop} : play_press{true, press_action::start};
}
