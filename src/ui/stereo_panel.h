// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field panel under the status line: it owns its bitmap, which a row of the dialog
// shows, and draws into it the stereo field of the frames it is given.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "frames.h"
#include "sound_data.h"

class stereo_panel {
public:
    stereo_panel() = default;
    stereo_panel(const stereo_panel &) = delete;
    stereo_panel &operator=(const stereo_panel &) = delete;

    // Makes the bitmap, empty; destroy lets it go before the library shuts down.
    void create();
    void destroy();
    BITMAP *bitmap() const { return bitmap_; }

    // Shows `frames` of `values` as they are heard in 16 bits; nothing for null values. A float
    // sample gives its own `floats` too, for peaks beyond full scale.
    void show(held_values values, frame_range frames, const float *floats = nullptr);

private:
    BITMAP *bitmap_ = nullptr;
};
