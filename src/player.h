// Plays the sample through the library's voices: from a frame to the end, or a stretch of it
// once or over and over, one voice at a time.
#pragma once
#include <allegro.h>

#include <cstdint>
#include <string>

#include "frames.h"
#include "playback.h"

class player {
public:
    player() = default;
    player(const player &) = delete;
    player &operator=(const player &) = delete;

    // Why there is no sound output ("" when there is one), as start-up found it.
    void set_no_sound(std::string why) { no_sound_ = std::move(why); }
    const std::string &no_sound() const { return no_sound_; }

    enum class start_result {
        started,
        no_sound,  // nothing plays, and the play/stop button stays "play"
        no_voice,  // no voice was free: nothing plays, though the button shows "stop"
    };
    // Plays `frames` of `whole` (a non-empty stretch), looping them or not. `whole` must
    // outlive the play: stop comes before the sample goes.
    start_result start(const SAMPLE &whole, frame_range frames, bool loop);
    // Silences the voice and gives it back; nothing plays afterwards.
    void stop();

    // The button shows "stop": since a start that was not refused for want of sound output,
    // until stop.
    bool playing() const { return playing_; }
    bool looping() const { return looping_; }
    frame_range asked() const { return asked_; }  // the frames the latest start plays

    // While the dialog waits: when the voice has played to its end, goes on with the next voice
    // of a stretch longer than one holds (or from the start of a looping stretch). True when the
    // play has come to its end: the caller stops it.
    bool played_out();

    // The frame being played, or -1 when nothing plays.
    int64_t frame() const;

private:
    bool start_voice(uint32_t from_frame);
    void release_voice();

    std::string no_sound_;
    const SAMPLE *whole_ = nullptr;  // what plays, while playing_
    bool playing_ = false;
    bool looping_ = false;
    frame_range asked_{};
    int voice_ = -1;           // the voice of the latest start, -1 when none is held
    voice_window heard_{};     // the stretch of whole_ that the voice plays
    SAMPLE voice_sample_{};    // the voice's record of that stretch: whole_'s data, not a copy
};
