// SPDX-License-Identifier: GPL-3.0-or-later
// The window drawn k times larger. For k >= 2 the dialog, its message boxes, the file selector and
// everything the program draws go to a bitmap of the window's own 800 x 550 pixels (the library's
// GUI screen, gui_get_screen()), and what changes there is copied to the screen with each pixel
// a k x k block. The dialog sees the pointer's position divided by k and the screen's size as
// 800 x 550 (so boxes are centred on the window), and the pointer is the display's own. At k = 1
// nothing changes: the dialog draws on the screen itself.
#pragma once
#include <allegro.h>

#include <chrono>
#include <vector>

// A rectangle of the window's pixels.
struct pixel_rect {
    int x, y, w, h;
};

// The rectangles that together hold every pixel where `now` differs from `shown` (two memory
// bitmaps of one size and depth): for each run of changed rows, the columns from the first to
// the last changed one. Empty when they are the same.
std::vector<pixel_rect> changed_rects(const BITMAP *now, const BITMAP *shown);

// Writes `r` of `src` into `dst` (a memory bitmap of the same depth, at least k * r.w x k * r.h)
// from its top left corner, each pixel a k x k block.
void scale_rect(const BITMAP *src, pixel_rect r, BITMAP *dst, int k);

namespace scaled_screen {

// After the screen is set to 800k x 550k: for k >= 2, the bitmap the GUI draws on and the
// library hooks that scale the pointer and copy changes to the screen. Nothing for k = 1.
void open(int k);
// Gives the library its own screen back and frees the bitmaps, before the library shuts down.
void close();
int scale();

// Copies to the screen what changed on the GUI's bitmap: at each look it compares every eighth
// row (a different eighth each time), and on any difference all of them, and copies the
// rectangles that changed. Looks come every 10 ms for half a second after the pointer, a button
// or a key moved or a look found a change, else every 250 ms. The dialog calls it as it reads the mouse buttons; anything that
// draws outside a dialog, and reads the buttons in a loop of its own, calls gui_mouse_b().
void present();

// How long a dialog may wait for input before present() should look again: 10 ms while the
// looks come every 10 ms, else 250 ms; at k = 1, where nothing is copied, as long as it likes.
std::chrono::milliseconds longest_rest();

}  // namespace scaled_screen
