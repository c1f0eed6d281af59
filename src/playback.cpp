#include "playback.h"

#include <cstddef>

#include "frames.h"

uint32_t play_start_frame(int slider_columns, uint32_t len_frames)
{
    return frame_at_column(len_frames, slider_columns);
}

voice_window window_from(uint32_t start_frame, uint32_t len_frames)
{
    if (start_frame >= len_frames)
        return {len_frames, 0};
    const uint32_t left = len_frames - start_frame;
    return {start_frame, left < max_voice_frames ? left : max_voice_frames};
}

SAMPLE window_sample(const SAMPLE &whole, voice_window window)
{
    SAMPLE part = whole;
    part.data = static_cast<uint16_t *>(whole.data) + 2 * static_cast<std::size_t>(window.first_frame);
    part.len = window.frames;
    part.loop_start = 0;
    part.loop_end = window.frames;
    return part;
}

play_press on_play_press(bool has_sample, bool playing)
{
    if (!has_sample)
        return {playing, press_action::none};
    return playing ? play_press{false, press_action::stop} : play_press{true, press_action::start};
}
