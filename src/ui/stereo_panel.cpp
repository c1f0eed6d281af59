// SPDX-License-Identifier: GPL-3.0-or-later
#include "stereo_panel.h"

#include "field_picture.h"

// Keeps one bitmap from create to destroy and redraws it on each show; create must come first,
// since show draws into that bitmap.
void stereo_panel::create()
{
    bitmap_ = create_bitmap(field_panel_w, field_panel_h);
    show(held_values(), {0, 0});
}

void stereo_panel::destroy()
{
    if (bitmap_)
        destroy_bitmap(bitmap_);
    bitmap_ = nullptr;
}

void stereo_panel::show(held_values values, frame_range frames, const float *floats)
{
    draw_field(bitmap_, values, values ? frames : frame_range{0, 0}, floats);
}
