// Play/stop: the start frame under the position slider, the control's two states, and times.
#pragma once
#include <cstdint>
#include <string>

// The frame that the position slider (0 .. 700, view columns) stands for.
uint32_t play_start_frame(int slider_columns, uint32_t len_frames);

// What a press of the play/stop button does.
enum class press_action { none, start, stop };

struct play_press {
    bool playing;         // the state after the press
    press_action action;  // what to do with the voice
};

// A press with or without a sample loaded, from the idle (playing == false) or playing state.
play_press on_play_press(bool has_sample, bool playing);

// "m:ss.mmm" for a number of frames at `rate_hz` frames per second, rounded down to the
// millisecond, e.g. 46,305 frames at 44,100 Hz give "0:01.050".
std::string format_time(uint64_t frames, int rate_hz);
