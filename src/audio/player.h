// SPDX-License-Identifier: GPL-3.0-or-later
// Plays the sample from a frame to the end, or a stretch of it once or over and over, through a
// sound stream of its own.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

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
    // them or not, at their own precision where the device takes it. The values must stay until
    // stop.
    start_result start(held_values values, int rate_hz, frame_range frames, bool loop);
    // Loops `source`'s range twisted as `plan` says (see sound_stream::start_preview), at
    // `rate_hz`; the data must stay as they are until stop.
    start_result start_preview(int rate_hz, const preview_source &source, const twist_plan &plan);
    // The preview goes on with `plan`, heard as soon as what the device holds has played.
    void change_preview(const twist_plan &plan) { stream_.change_preview(plan); }
    bool previewing() const { return previewing_; }
    // A performance: the preview goes on with `plan`, its blocks noted as turned by `degrees`
    // (sound_stream::perform), and the blocks noted since the last look.
    void perform(const twist_plan &plan, double degrees) { stream_.perform(plan, degrees); }
    std::vector<take_block> take_performed() { return stream_.take_performed(); }

    // Silences the play; nothing plays afterwards and the values are no longer read.
    void stop();
    // Stops any play; the plays from now on go to the ALSA device `name` (by default
    // "default"), or, where it cannot be opened, nowhere (no_sound then says why).
    void use_device(const std::string &name);
    const std::string &device() const { return device_; }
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
    // The play's frame being heard, counted over every pass of a loop; -1 when nothing plays.
    int64_t heard_index() const { return playing_ ? stream_.heard_index() : -1; }

private:
    sound_stream stream_;
    std::string no_sound_;
    std::string device_ = default_device_name;
    bool playing_ = false;
    bool looping_ = false;
    bool previewing_ = false;
    frame_range asked_{};
};
