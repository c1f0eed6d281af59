// SPDX-License-Identifier: GPL-3.0-or-later
#include "meter_panel.h"

#include "meter_picture.h"

void meter_panel::create()
{
    bitmap_ = create_bitmap(meter_panel_w, meter_panel_h);
    // Goes through show so that state and picture start out alike; if no bitmap could be made,
    // only the state is set.
    show(resting_meters());
}

void meter_panel::destroy()
{
    if (bitmap_)
        destroy_bitmap(bitmap_);
    // With the pointer null, a later show keeps the state without drawing, and a second destroy
    // does nothing.
    bitmap_ = nullptr;
}

void meter_panel::measure(value_form form, const void *values, uint32_t frames, int64_t now_ms)
{
    show(measure_block(meters_, form, values, frames, now_ms));
}

void meter_panel::rest()
{
    show(rest_meters(meters_));
}

bool meter_panel::clear_clip_at(int x, int y)
{
    const int channel = meter_clip_at(x, y);
    // The test for a negative channel must come first, as it guards the index.
    if (channel < 0 || !meters_.channels[channel].clipped)
        return false;
    show(clear_clip(meters_, channel));
    return true;
}

// Every change of the meters passes through here, so the bitmap never lags behind the state.
void meter_panel::show(const level_meters &meters)
{
    meters_ = meters;
    if (bitmap_)
        draw_meters(bitmap_, meters_);
}

int meters_proc(int msg, DIALOG *d, int c)
{
    auto *panel = static_cast<meter_panel *>(d->dp3);
    // The pointer's place is on the screen; less the row's corner it becomes a pixel of the panel.
    if (msg == MSG_CLICK && panel->clear_clip_at(gui_mouse_x() - d->x, gui_mouse_y() - d->y)) {
        scare_mouse_area(d->x, d->y, d->w, d->h);
        object_message(d, MSG_DRAW, 0);
        unscare_mouse();
        return D_O_K;
    }
    if (msg == MSG_DRAW) {
        // Fetched at each draw, so the row follows the panel's present bitmap.
        d->dp = panel->bitmap();
        return d_bitmap_proc(msg, d, c);
    }
    return D_O_K;
}
