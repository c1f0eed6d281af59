// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters' panel right of the stereo field: it owns the meters' state and its bitmap,
// which a row of the dialog shows (meters_proc), measures each block heard into the state and
// draws the bitmap anew from it. A click on a lit clip mark clears it.
#pragma once
#include <allegro.h>

#include <cstdint>

#include "level_meter.h"
#include "sound_data.h"

class meter_panel {
public:
    meter_panel() = default;
    meter_panel(const meter_panel &) = delete;
    meter_panel &operator=(const meter_panel &) = delete;

    // Makes the bitmap, the meters at rest; destroy lets it go before the library shuts down.
    void create();
    void destroy();
    BITMAP *bitmap() const { return bitmap_; }
    const level_meters &meters() const { return meters_; }

    // The block of `frames` frames of `values` (of `form`) is heard at `now_ms`: the meters take
    // it (measure_block) and the bitmap shows them.
    void measure(value_form form, const void *values, uint32_t frames, int64_t now_ms);
    // Nothing plays: the meters rest, their clip marks kept.
    void rest();
    // Clears the clip mark that holds the panel's pixel (x, y); true when one was lit there.
    bool clear_clip_at(int x, int y);

private:
    void show(const level_meters &meters);

    BITMAP *bitmap_ = nullptr;
    level_meters meters_ = resting_meters();
};

// Dialog procedure of the meters' row (dp3 the meter_panel): draws its bitmap, and a press on a
// lit clip mark clears it and draws the panel again.
int meters_proc(int msg, DIALOG *d, int c);
