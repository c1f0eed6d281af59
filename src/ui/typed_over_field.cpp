// SPDX-License-Identifier: GPL-3.0-or-later
#include "typed_over_field.h"

namespace {

bool moves_the_cursor(int scancode)
{
    return scancode == KEY_LEFT || scancode == KEY_RIGHT || scancode == KEY_HOME || scancode == KEY_END;
}

// The text in inverted colours from the field's left edge, as many characters as the field's
// width holds, and the rest of the field blank.
void draw_selected(const DIALOG *d, const char *text)
{
    BITMAP *bmp = gui_get_screen();
    const int fg = (d->flags & D_DISABLED) ? gui_mg_color : d->fg;
    int x_px = 0;
    const int chars = ustrlen(text);
    for (int i = 0; i < chars; ++i) {
        char cell[16];
        usetc(cell + usetc(cell, ugetat(text, i)), 0);
        const int w_px = text_length(font, cell);
        if (x_px + w_px > d->w)
            break;
        textout_ex(bmp, font, cell, d->x + x_px, d->y, d->bg, fg);
        x_px += w_px;
    }
    if (x_px < d->w)
        rectfill(bmp, d->x + x_px, d->y, d->x + d->w - 1, d->y + text_height(font) - 1, d->bg);
}

}  // namespace

int typed_over_edit_proc(int msg, DIALOG *d, int c)
{
    char *text = static_cast<char *>(d->dp);
    if (text[0] == '\0')
        d->flags &= ~text_selected;  // nothing to select: the first key types as usual
    if (!(d->flags & text_selected))
        return d_edit_proc(msg, d, c);
    switch (msg) {
    case MSG_DRAW:
        if (!(d->flags & D_GOTFOCUS))
            break;
        draw_selected(d, text);
        return D_O_K;
    case MSG_CHAR:
        if ((c >> 8) == KEY_BACKSPACE || (c >> 8) == KEY_DEL) {
            text[0] = '\0';
            d->d2 = 0;
            d->flags &= ~text_selected;
            object_message(d, MSG_DRAW, 0);
            return D_USED_CHAR;
        }
        if (moves_the_cursor(c >> 8))
            d->flags &= ~text_selected;
        break;
    case MSG_UCHAR:
        if (c >= ' ') {  // a character to type: it takes the text's place
            text[0] = '\0';
            d->d2 = 0;
            d->flags &= ~text_selected;
        }
        break;
    case MSG_CLICK:
        d->flags &= ~text_selected;
        break;
    default:
        break;
    }
    return d_edit_proc(msg, d, c);
}
