// SPDX-License-Identifier: GPL-3.0-or-later
#include "spaced_font.h"

#include <allegro/internal/aintern.h>

namespace {

// The font whose glyphs the spaced font draws, while a spaced_font lives.
const FONT *glyphs = nullptr;

int pad_rows()
{
    return (spaced_font_rows - glyphs->vtable->font_height(glyphs)) / 2;
}

int spaced_height(const FONT *)
{
    return spaced_font_rows;
}

int spaced_char_length(const FONT *, int ch)
{
    return glyphs->vtable->char_length(glyphs, ch);
}

int spaced_text_length(const FONT *, const char *text)
{
    return glyphs->vtable->text_length(glyphs, text);
}

// The glyph in the middle of its cell, the whole cell in `bg` first (none when bg is -1).
int spaced_render_char(const FONT *, int ch, int fg, int bg, BITMAP *bmp, int x, int y)
{
    const int w = glyphs->vtable->char_length(glyphs, ch);
    if (bg >= 0 && w > 0)
        rectfill(bmp, x, y, x + w - 1, y + spaced_font_rows - 1, bg);
    return glyphs->vtable->render_char(glyphs, ch, fg, bg, bmp, x, y + pad_rows());
}

void spaced_render(const FONT *f, const char *text, int fg, int bg, BITMAP *bmp, int x, int y)
{
    const char *p = text;
    int ch = 0;
    acquire_bitmap(bmp);
    while ((ch = ugetxc(&p)) != 0)
        x += spaced_render_char(f, ch, fg, bg, bmp, x, y);
    release_bitmap(bmp);
}

// The spaced font is no font of its own to free; the rest of what a font does (its ranges, for
// the grabber and the font tools) is its glyphs' font's.
void no_destroy(FONT *) {}

int spaced_ranges(FONT *)
{
    return glyphs->vtable->get_font_ranges(const_cast<FONT *>(glyphs));
}

int spaced_range_begin(FONT *, int range)
{
    return glyphs->vtable->get_font_range_begin(const_cast<FONT *>(glyphs), range);
}

int spaced_range_end(FONT *, int range)
{
    return glyphs->vtable->get_font_range_end(const_cast<FONT *>(glyphs), range);
}

FONT *no_font(FONT *, int, int)
{
    return nullptr;
}

FONT *no_merge(FONT *, FONT *)
{
    return nullptr;
}

int no_transpose(FONT *, int)
{
    return -1;
}

FONT_VTABLE spaced_vtable = {spaced_height,  spaced_char_length, spaced_text_length, spaced_render_char,
                             spaced_render,  no_destroy,         spaced_ranges,      spaced_range_begin,
                             spaced_range_end, no_font,          no_merge,           no_transpose};
FONT spaced = {nullptr, spaced_font_rows, &spaced_vtable};

}  // namespace

spaced_font::spaced_font() : kept_(font)
{
    glyphs = kept_;
    font = &spaced;
}

spaced_font::~spaced_font()
{
    font = kept_;
}
