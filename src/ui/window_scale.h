// SPDX-License-Identifier: GPL-3.0-or-later
// How many times larger the window is drawn: from the option or the environment, else from what
// the screen says of its density, and never so large that the window leaves the screen.
#pragma once

// The window as the dialog lays it out, in its own pixels.
constexpr int window_width = 800;
constexpr int window_height = 550;
constexpr int largest_scale = 4;

// What the display says of itself; 0 for what it does not say.
struct screen_facts {
    int width_px = 0;
    int height_px = 0;
    int width_mm = 0;     // the physical width
    double xft_dpi = 0;   // the Xft.dpi resource, as desktops set it for their scale
};

// The Xft.dpi resource in the resource manager's text (lines "name:\tvalue", as xrdb -query
// prints them); 0 when it is not there or not a number above 0.
double xft_dpi_of(const char *resources);

// The scale a density asks for: below 144 dpi 1, from 144 on 2, from 240 on 3.
int scale_for_dpi(double dpi);

// The scale to draw with: `asked` (1 to 4; 0 when neither --scale nor TWIRLIX_SCALE gives one),
// else the one Xft.dpi asks for, else the one the screen's physical density asks for, else 1;
// then lowered until 800k x 550k fits the screen (when its size is known).
int window_scale(const screen_facts &screen, int asked);

// The facts of the display that DISPLAY names, read with Xlib; all 0 when it cannot be opened.
screen_facts read_screen_facts();
