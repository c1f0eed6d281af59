// SPDX-License-Identifier: GPL-3.0-or-later
// The selection band over the strip's picture.
#include "band.h"

#include "picture.h"

bool band_covers_view(int first_column, int last_column, int columns)
{
    // Columns count from 0, so 0..639 covers a view of 640, as does a band reaching past either
    // edge.
    return first_column <= 0 && last_column >= columns - 1;
}

void draw_band(BITMAP *target, BITMAP *picture, int x, int y, int left_column, int right_column, bool whole)
{
    if (left_column < 0)
        left_column = 0;
    if (right_column > picture->w - 1)
        right_column = picture->w - 1;
    // Clipping leaves a band wholly outside the picture reversed: columns 120..130 of a 100-wide
    // picture become 120..99.
    if (left_column > right_column)
        return;
    drawing_mode(DRAW_MODE_TRANS, nullptr, 0, 0);
    set_luminance_blender(128, 128, 128, 128);
    rectfill(target, x + left_column, y, x + right_column, y + picture->h - 1, makecol(128, 128, 190));
    // Solid mode must return before the pixels are put back, because putpixel obeys the drawing
    // mode too and would blend them.
    drawing_mode(DRAW_MODE_SOLID, nullptr, 0, 0);
    if (!whole)
        return;
    const int background = picture_background();
    for (int row = 0; row < picture->h; ++row) {
        for (int column = left_column; column <= right_column; ++column) {
            const int colour = getpixel(picture, column, row);
            if (colour != background)
                putpixel(target, x + column, y + row, colour);
        }
    }
}
