// SPDX-License-Identifier: GPL-3.0-or-later
// The library's font with a line of space between its rows: each glyph of its 8 rows drawn in
// the middle of a cell of spaced_font_rows, whose rows above and below it take the background.
// Lists drawn in it (the file selector's, the device box's) have their rows apart, and the
// focus frame round the selected row runs in the space rather than through its text.
#pragma once
#include <allegro.h>

// The height of a cell of the spaced font: as the program's own boxes lay out their lines.
constexpr int spaced_font_rows = 12;

// While it lives, the library's `font` is the spaced font; the font that was before comes back
// after. The spaced font draws the glyphs of that font, at its widths.
class spaced_font {
public:
    spaced_font();
    ~spaced_font();
    spaced_font(const spaced_font &) = delete;
    spaced_font &operator=(const spaced_font &) = delete;

private:
    FONT *kept_;
};
