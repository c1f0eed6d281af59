// Plays the sample from a frame to the end, or a stretch of it once or over and over, through a
// sound stream of its own.
#pragma once
#include <cstdint>
#include <string>

#include "frames.h"
#include "sound_stream.h"

class player {
public:
    player() = default;
    player(const player &) = delete;
    player &operator=(const player &) = delete;

    enum class start_result {
        started,
        no_sound,  // nothing plays, and the play/stop button stays "play"; no_sound() says why
    };
    // Plays `frames` of the `values` of a sample at `rate_hz` (a non-empty stretch), looping
    // them or not. The values must stay until stop.
    start_result start(const uint16_t *values, int rate_hz, frame_range frames, bool loop);
    // Silences the play; nothing plays afterwards and the values are no longer read.
    void stop();
    // Why the last start found no sound output.
    const std::string &no_sound() const { return no_sound_; }

    // The button shows "stop": from a start that played until stop.
    bool playing() const { return playing_; }
    bool looping() const { return looping_; }
    frame_range asked() const { return asked_; }  // the frames the latest start plays

    // While the dialog waits: true when the play has been heard to its end (the caller stops it).
    bool played_out() const { return playing_ && stream_.finished(); }

    // The frame being heard, or -1 when nothing plays.
    int64_t frame() const { return playing_ ? stream_.heard_frame() : -1; }

private:
    sound_stream stream_;
    std::string no_sound_;
    bool playing_ = false;
    bool looping_ = false;
    frame_range asked_{};
};
