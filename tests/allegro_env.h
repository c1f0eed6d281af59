// SPDX-License-Identifier: GPL-3.0-or-later
// Brings Allegro up once per test process, without a display: memory bitmaps, makecol and
// samples all work after this. Safe to call from any test, any number of times.
#pragma once
#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

inline void ensure_allegro()
{
    static const bool ready = [] {
        if (!system_driver)
            install_allegro(SYSTEM_NONE, &errno, ::atexit);
        set_color_depth(32);
        return system_driver != nullptr;
    }();
    (void)ready;
}

// A memory bitmap that a test owns.
struct bitmap_deleter {
    void operator()(BITMAP *bmp) const { destroy_bitmap(bmp); }
};
using bitmap_ptr = std::unique_ptr<BITMAP, bitmap_deleter>;

// The colours of column x of a bitmap, top to bottom.
inline std::vector<int> pixel_column(BITMAP *bmp, int x)
{
    std::vector<int> col;
    for (int y = 0; y < bmp->h; ++y)
        col.push_back(getpixel(bmp, x, y));
    return col;
}
