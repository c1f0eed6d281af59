// Brings Allegro up once per test process, without a display: memory bitmaps, makecol and
// samples all work after this. Safe to call from any test, any number of times.
#pragma once
#include <allegro.h>

#include <cerrno>
#include <cstdlib>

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
