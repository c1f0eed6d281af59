#include "playback.h"

#include <cstddef>
#include <cstdio>

#include "viewscale.h"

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

std::string format_time(uint64_t frames, int rate_hz)
{
    if (rate_hz < 1)
        return "0:00.000";
    const uint64_t ms = frames / static_cast<uint64_t>(rate_hz) * 1000u +
                        frames % static_cast<uint64_t>(rate_hz) * 1000u / static_cast<uint64_t>(rate_hz);
    char text[32];
    std::snprintf(text, sizeof text, "%llu:%02u.%03u", static_cast<unsigned long long>(ms / 60000u),
                  static_cast<unsigned>(ms / 1000u % 60u), static_cast<unsigned>(ms % 1000u));
    return text;
}
