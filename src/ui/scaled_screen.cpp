// SPDX-License-Identifier: GPL-3.0-or-later
#include "scaled_screen.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "input_wait.h"

namespace {

int bytes_per_pixel(const BITMAP *b)
{
    return (bitmap_color_depth(const_cast<BITMAP *>(b)) + 7) / 8;
}

bool row_differs(const BITMAP *a, const BITMAP *b, int y, int row_bytes)
{
    return std::memcmp(a->line[y], b->line[y], static_cast<std::size_t>(row_bytes)) != 0;
}

}  // namespace

std::vector<pixel_rect> changed_rects(const BITMAP *now, const BITMAP *shown)
{
    std::vector<pixel_rect> rects;
    const int bpp = bytes_per_pixel(now);
    const int row_bytes = now->w * bpp;
    int first_row = -1;
    int left = now->w, right = -1;
    for (int y = 0; y <= now->h; ++y) {
        // The timer's thread looks while the program draws: a row may change back between the
        // look at the whole row and the looks at its pixels, so every scan stays within the row
        // and a row found the same after all counts as unchanged.
        int l = now->w;
        if (y < now->h && row_differs(now, shown, y, row_bytes)) {
            const unsigned char *a = now->line[y];
            const unsigned char *b = shown->line[y];
            l = 0;
            while (l < now->w && std::memcmp(a + l * bpp, b + l * bpp, static_cast<std::size_t>(bpp)) == 0)
                ++l;
        }
        if (l < now->w) {
            const unsigned char *a = now->line[y];
            const unsigned char *b = shown->line[y];
            int r = now->w - 1;
            while (r > l && std::memcmp(a + r * bpp, b + r * bpp, static_cast<std::size_t>(bpp)) == 0)
                --r;
            if (first_row < 0)
                first_row = y;
            left = l < left ? l : left;
            right = r > right ? r : right;
        } else if (first_row >= 0) {
            rects.push_back({left, first_row, right - left + 1, y - first_row});
            first_row = -1;
            left = now->w;
            right = -1;
        }
    }
    return rects;
}

void scale_rect(const BITMAP *src, pixel_rect r, BITMAP *dst, int k)
{
    const int bpp = bytes_per_pixel(src);
    for (int y = 0; y < r.h; ++y) {
        const unsigned char *from = src->line[r.y + y] + r.x * bpp;
        unsigned char *to = dst->line[k * y];
        if (bpp == 4) {  // the program's depth: whole pixels at a time
            uint32_t pixel;
            for (int x = 0; x < r.w; ++x) {
                std::memcpy(&pixel, from + 4 * x, 4);
                for (int i = 0; i < k; ++i)
                    std::memcpy(to + 4 * (k * x + i), &pixel, 4);
            }
        } else {
            for (int x = 0; x < r.w; ++x)
                for (int i = 0; i < k; ++i)
                    std::memcpy(to + (k * x + i) * bpp, from + x * bpp, static_cast<std::size_t>(bpp));
        }
        for (int i = 1; i < k; ++i)
            std::memcpy(dst->line[k * y + i], to, static_cast<std::size_t>(k * r.w * bpp));
    }
}

namespace scaled_screen {

namespace {

int k = 1;
BITMAP *drawn = nullptr;   // what the GUI draws on: the window in its own pixels
BITMAP *shown = nullptr;   // what the screen shows of it, as last copied
BITMAP *scaled = nullptr;  // a changed rectangle k times larger, on its way to the screen
int sweep_phase = 0;
constexpr int sweep_stride = 8;
// Looks come every 10 ms for half a second after the pointer moved, a button or a key was
// pressed or let go, or a look found a change; else every 250 ms, so that a window at rest costs
// next to nothing (what changes with no input, as a play coming to its end, shows that late at
// the most).
using clock = std::chrono::steady_clock;
constexpr auto busy_interval = std::chrono::milliseconds(10);
constexpr auto rest_interval = std::chrono::milliseconds(250);
constexpr auto busy_for = std::chrono::milliseconds(500);
clock::time_point last_look{};
clock::time_point busy_until{};
int last_pointer[4] = {-1, -1, -1, -1};  // x, y, z and the buttons at the last look
unsigned long inputs_seen = 0;            // input_wait::inputs() at the last look: keys too

int mouse_x_scaled() { return mouse_x / k; }
int mouse_y_scaled() { return mouse_y / k; }
int mouse_b_presenting()
{
    present();
    return mouse_b;
}

void copy(pixel_rect r)
{
    scale_rect(drawn, r, scaled, k);
    blit(scaled, screen, 0, 0, k * r.x, k * r.y, k * r.w, k * r.h);
    blit(drawn, shown, r.x, r.y, r.x, r.y, r.w, r.h);
}

}  // namespace

void open(int scale_asked)
{
    if (scale_asked < 2)
        return;
    k = scale_asked;
    drawn = create_bitmap(SCREEN_W / k, SCREEN_H / k);
    shown = create_bitmap(drawn->w, drawn->h);
    scaled = create_bitmap(SCREEN_W, SCREEN_H);
    clear_to_color(drawn, makecol(255, 255, 255));
    // Different from everything: the first look copies the whole window.
    clear_to_color(shown, makecol(1, 2, 3));
    // The dialog lays out and centres its boxes on the screen's size: the window's own.
    gfx_driver->w = drawn->w;
    gfx_driver->h = drawn->h;
    gui_set_screen(drawn);
    gui_mouse_x = mouse_x_scaled;
    gui_mouse_y = mouse_y_scaled;
    gui_mouse_b = mouse_b_presenting;
    // The library would draw its pointer on the GUI's bitmap at the display's position.
    enable_hardware_cursor();
}

void close()
{
    if (k < 2)
        return;
    gui_set_screen(nullptr);
    destroy_bitmap(scaled);
    destroy_bitmap(shown);
    destroy_bitmap(drawn);
    scaled = shown = drawn = nullptr;
    k = 1;
}

int scale()
{
    return k;
}

std::chrono::milliseconds longest_rest()
{
    if (k < 2)
        return std::chrono::milliseconds::max();
    return clock::now() < busy_until ? busy_interval : rest_interval;
}

void present()
{
    if (k < 2)
        return;
    const clock::time_point now = clock::now();
    const int pointer[4] = {mouse_x, mouse_y, mouse_z, mouse_b};
    const unsigned long inputs = input_wait::inputs();
    if (std::memcmp(pointer, last_pointer, sizeof pointer) != 0 || inputs != inputs_seen) {
        std::memcpy(last_pointer, pointer, sizeof pointer);
        inputs_seen = inputs;
        busy_until = now + busy_for;
    }
    if (now - last_look < (now < busy_until ? busy_interval : rest_interval))
        return;
    last_look = now;
    const int row_bytes = drawn->w * bytes_per_pixel(drawn);
    bool any = false;
    for (int y = sweep_phase; y < drawn->h && !any; y += sweep_stride)
        any = row_differs(drawn, shown, y, row_bytes);
    sweep_phase = (sweep_phase + 1) % sweep_stride;
    if (!any)
        return;
    busy_until = now + busy_for;
    for (const pixel_rect &r : changed_rects(drawn, shown))
        copy(r);
}

}  // namespace scaled_screen
