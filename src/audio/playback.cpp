#include "playback.h"

#include <algorithm>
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
        if (!plan.loop && index >= n)
            break;
        // From the frame `index` stands for up to the end of the frames, or of the block.
        const uint32_t from = frame_of_play(plan, index);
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

void fill_preview_block(const preview_source &source, const twist_plan &plan, uint64_t index, int16_t *out,
                        uint32_t count, std::vector<unsigned char> &scratch)
{
    const play_plan loop{source.frames, true};
    const uint64_t frame_bytes = source.form.frame_bytes();
    const uint64_t scratch_bytes = count * (frame_bytes + (source.form.wide() ? 4 : 0));
    if (scratch.size() < scratch_bytes)
        scratch.resize(scratch_bytes);
    uint32_t done = 0;
    while (done < count) {
        const uint32_t from = frame_of_play(loop, index);
        const uint32_t run = static_cast<uint32_t>(std::min<uint64_t>(source.frames.end - from, count - done));
        const uint64_t step = from - source.frames.first;
        const auto *in = static_cast<const unsigned char *>(source.data) + frame_bytes * from;
        twist_part(source.form, plan, in, step, step + run, scratch.data());
        const uint16_t *heard = reinterpret_cast<const uint16_t *>(scratch.data());
        if (source.form.wide()) {
            uint16_t *copy = reinterpret_cast<uint16_t *>(scratch.data() + frame_bytes * count);
            listening_copy_part(source.form, scratch.data(), from, run, copy);
            heard = copy;
        }
        for (uint64_t i = 0; i < 2 * uint64_t{run}; ++i)
            out[2 * done + i] = static_cast<int16_t>(static_cast<int32_t>(heard[i]) - 32768);
        done += run;
        index += run;
    }
}

play_press on_play_press(bool has_sample, bool playing)
{
    if (!has_sample)
        return {playing, press_action::none};
    return playing ? play_press{false, press_action::stop} : play_press{true, press_action::start};
}
