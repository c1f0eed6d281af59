// Play/stop: the start frame under the position slider, what one voice plays, and the
// control's two states.
#pragma once
#include <allegro.h>

#include <cstdint>

// The frame that the position slider (0 .. 700, view columns) stands for.
uint32_t play_start_frame(int slider_columns, uint32_t len_frames);

// The most frames one voice may hold. The library's interpolating mixer indexes a voice's values
// (two a frame) with an int, and it forms a start position as the frame shifted left by 8 bits in
// an int: so a voice always starts at its own frame 0 and never holds more than 2^30 - 1 frames.
constexpr uint32_t max_voice_frames = (1u << 30) - 1;

// The stretch of a sample that one voice plays: `frames` frames from `first_frame` on.
struct voice_window {
    uint32_t first_frame;
    uint32_t frames;  // 0 when there is nothing left to play
    uint32_t end_frame() const { return first_frame + frames; }
};

// What one voice plays from `start_frame` of a sample of `len_frames`: up to the end, or up to
// max_voice_frames of it (the next voice goes on from there).
voice_window window_from(uint32_t start_frame, uint32_t len_frames);

// A sample record for the voice: `whole`'s format and rate, its data from the window's first
// frame on (shared, not copied), `frames` long, played from its own frame 0. It must outlive
// the voice, and `whole` must outlive it.
SAMPLE window_sample(const SAMPLE &whole, voice_window window);

// What a press of the play/stop button does.
enum class press_action { none, start, stop };

struct play_press {
    bool playing;         // the state after the press
    press_action action;  // what to do with the voice
};

// A press with or without a sample loaded, from the idle (playing == false) or playing state.
play_press on_play_press(bool has_sample, bool playing);
