// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_scale.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

double xft_dpi_of(const char *resources)
{
    if (!resources)
        return 0;
    static const char name[] = "Xft.dpi:";
    for (const char *line = resources; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const std::size_t length = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        // `sizeof name` counts the terminating zero, so 8 characters are compared; a line with
        // nothing after the colon is passed over.
        if (length > sizeof name - 1 && std::strncmp(line, name, sizeof name - 1) == 0) {
            // The copy ends at the line's end: strtod skips newlines as white space and could
            // otherwise take a number from the next line.
            const std::string value(line + sizeof name - 1, length - (sizeof name - 1));
            char *after = nullptr;
            const double dpi = std::strtod(value.c_str(), &after);
            while (after && (*after == ' ' || *after == '\t'))
                ++after;
            // The first matching line decides: "96" followed by blanks gives 96, "96x" gives 0.
            return after && *after == '\0' && dpi > 0 ? dpi : 0;
        }
        line += length + (end ? 1 : 0);
    }
    return 0;
}

int scale_for_dpi(double dpi)
{
    if (dpi >= 240)
        return 3;
    return dpi >= 144 ? 2 : 1;
}

int window_scale(const screen_facts &screen, int asked)
{
    int k = asked;
    if (k < 1 || k > largest_scale) {
        if (screen.xft_dpi > 0)
            k = scale_for_dpi(screen.xft_dpi);
        else if (screen.width_mm > 0 && screen.width_px > 0)
            k = scale_for_dpi(screen.width_px * 25.4 / screen.width_mm);
        else
            k = 1;
    }
    // An asked scale is lowered too: on 1920 x 1080, 3 needs 2400 columns and 2 needs 1100 rows,
    // so 1 is left.
    if (screen.width_px > 0 && screen.height_px > 0)
        while (k > 1 && (window_width * k > screen.width_px || window_height * k > screen.height_px))
            --k;
    return k;
}

screen_facts read_screen_facts()
{
    screen_facts facts;
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return facts;
    const int number = DefaultScreen(display);
    facts.width_px = DisplayWidth(display, number);
    facts.height_px = DisplayHeight(display, number);
    facts.width_mm = DisplayWidthMM(display, number);
    // The string belongs to the display connection, so it is parsed before the close.
    facts.xft_dpi = xft_dpi_of(XResourceManagerString(display));
    XCloseDisplay(display);
    return facts;
}
