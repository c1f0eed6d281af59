// SPDX-License-Identifier: GPL-3.0-or-later
// The edit field whose text opens selected: what each first key does to the text, and the text
// drawn inverted while it is selected and has the focus.
#include "typed_over_field.h"

#include "allegro_env.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int field_x = 4;
constexpr int field_y = 2;
constexpr int field_w_px = 120;

// A field as the typed-times box makes it, over `text` (a buffer of 64 bytes), selected and with
// the focus, after the dialog's start.
struct field {
    char text[64] = "";
    DIALOG d{};

    explicit field(const char *shown)
    {
        std::snprintf(text, sizeof text, "%s", shown);
        d.proc = typed_over_edit_proc;
        d.x = field_x;
        d.y = field_y;
        d.w = field_w_px;
        d.h = 8;
        d.fg = makecol(0, 0, 0);
        d.bg = makecol(255, 255, 255);
        d.flags = D_EXIT | text_selected | D_GOTFOCUS;
        d.d1 = sizeof text - 1;
        d.dp = text;
        d.proc(MSG_START, &d, 0);
    }

    // A key as the library's dialog hands it to the field with the focus: MSG_CHAR with the
    // scancode and the character, then, unless that used it, MSG_UCHAR with the character.
    void press(int scancode, int ascii)
    {
        const int used = d.proc(MSG_CHAR, &d, (scancode << 8) | ascii);
        if (!(used & (D_USED_CHAR | D_CLOSE)))
            d.proc(MSG_UCHAR, &d, ascii);
    }

    bool selected() const { return (d.flags & text_selected) != 0; }
};

// While it lives, a memory bitmap stands in for the screen: the library's field draws itself
// there after each key (object_message acquires the screen, which has none without a display).
class standing_screen {
public:
    standing_screen() : bmp_(create_bitmap(200, 16)), kept_(screen)
    {
        screen = bmp_.get();
        gui_set_screen(bmp_.get());
    }
    ~standing_screen()
    {
        gui_set_screen(nullptr);
        screen = kept_;
    }
    standing_screen(const standing_screen &) = delete;
    standing_screen &operator=(const standing_screen &) = delete;
    BITMAP *get() const { return bmp_.get(); }

private:
    bitmap_ptr bmp_;
    BITMAP *kept_;
};

// A key stroke of a case: its scancode and character (0 for none).
struct keystroke {
    int scancode;
    int ascii;
};

std::vector<keystroke> typed(const char *chars)
{
    std::vector<keystroke> keys;
    for (const char *p = chars; *p; ++p) {
        const char c = *p;
        const int scancode = c >= '0' && c <= '9' ? KEY_0 + (c - '0')
                             : c == ':'           ? KEY_COLON
                             : c == '.'           ? KEY_STOP
                                                  : KEY_F;
        keys.push_back({scancode, c});
    }
    return keys;
}

// The pixels of the field's row and the first text row, as a list.
std::vector<int> field_pixels(BITMAP *bmp)
{
    std::vector<int> pixels;
    for (int y = field_y; y < field_y + 8; ++y)
        for (int x = field_x; x < field_x + field_w_px; ++x)
            pixels.push_back(getpixel(bmp, x, y));
    return pixels;
}

}  // namespace

// The first key replaces the text, clears it or keeps it; after it, the field edits as the
// library's does.
TEST(TypedOverField, TheFirstKeyReplacesClearsOrKeepsTheText)
{
    ensure_allegro();
    struct key_case {
        const char *what;
        const char *shown;
        std::vector<keystroke> keys;
        const char *text;
        bool still_selected;
    };
    const key_case cases[] = {
        {"a character replaces the text", "1:00.000", typed("2"), "2", false},
        {"the next characters add to it", "1:00.000", typed("25.5"), "25.5", false},
        {"frames replace a time", "1:04.000", typed("88200f"), "88200f", false},
        {"BackSpace clears the text", "1:00.000", {{KEY_BACKSPACE, 8}}, "", false},
        {"Delete clears the text", "1:00.000", {{KEY_DEL, 0}}, "", false},
        {"BackSpace, then a character", "1:00.000", {{KEY_BACKSPACE, 8}, {KEY_3, '3'}}, "3", false},
        {"End keeps the text, BackSpace then edits it", "1:00.000", {{KEY_END, 0}, {KEY_BACKSPACE, 8}},
         "1:00.00", false},
        {"Left keeps the text, a character goes in before the last", "1:00.000", {{KEY_LEFT, 0}, {KEY_7, '7'}},
         "1:00.0070", false},
        {"Home keeps the text, a character goes in first", "1:00.000", {{KEY_HOME, 0}, {KEY_0, '0'}},
         "01:00.000", false},
        {"Right at the end keeps the text", "1:00.000", {{KEY_RIGHT, 0}, {KEY_5, '5'}}, "1:00.0005", false},
        {"Tab leaves the text selected", "1:00.000", {{KEY_TAB, '\t'}}, "1:00.000", true},
        {"an empty field types as the library's", "", typed("78"), "78", false},
    };
    standing_screen window;
    for (const key_case &c : cases) {
        SCOPED_TRACE(c.what);
        field f(c.shown);
        for (const keystroke &k : c.keys)
            f.press(k.scancode, k.ascii);
        EXPECT_STREQ(f.text, c.text);
        EXPECT_EQ(f.selected(), c.still_selected);
    }
}

// Return closes the box with the text as it was: the field's D_EXIT, the selection no matter.
TEST(TypedOverField, ReturnClosesWithTheTextKept)
{
    ensure_allegro();
    standing_screen window;
    field f("1:00.000");
    EXPECT_EQ(f.d.proc(MSG_CHAR, &f.d, (KEY_ENTER << 8) | '\r'), D_CLOSE);
    EXPECT_STREQ(f.text, "1:00.000");
}

// A click places the cursor as the library's field does and ends the selection: the next
// character goes in at the cursor (the pointer lies left of the field here: the first place).
TEST(TypedOverField, AClickEndsTheSelection)
{
    ensure_allegro();
    standing_screen window;
    field f("1:00.000");
    f.d.proc(MSG_CLICK, &f.d, 0);
    EXPECT_FALSE(f.selected());
    f.press(KEY_9, '9');
    EXPECT_STREQ(f.text, "91:00.000");
}

// Selected with the focus, the text shows inverted (the library's font, white on black) and the
// rest of the field white; without the focus, or once a key ended the selection, the field looks
// as the library's own.
TEST(TypedOverField, TheSelectedTextShowsInverted)
{
    ensure_allegro();
    const int black = makecol(0, 0, 0);
    const int white = makecol(255, 255, 255);
    standing_screen window;
    bitmap_ptr expected(create_bitmap(200, 16));
    const char shown[] = "1:00.000";

    clear_to_color(expected.get(), white);
    textout_ex(expected.get(), font, shown, field_x, field_y, white, black);
    const std::vector<int> inverted = field_pixels(expected.get());
    // The library's drawing of a field in the same state but not selected.
    const auto stock = [&](const DIALOG &like) {
        DIALOG d = like;
        d.flags &= ~text_selected;
        gui_set_screen(expected.get());
        clear_to_color(expected.get(), white);
        d_edit_proc(MSG_DRAW, &d, 0);
        return field_pixels(expected.get());
    };
    // The field's own drawing, over a window of another colour.
    const auto drawn = [&](DIALOG &d) {
        gui_set_screen(window.get());
        clear_to_color(window.get(), makecol(10, 20, 30));
        d.proc(MSG_DRAW, &d, 0);
        return field_pixels(window.get());
    };

    field f(shown);
    EXPECT_EQ(drawn(f.d), inverted) << "selected, with the focus";

    f.d.flags &= ~D_GOTFOCUS;
    EXPECT_EQ(drawn(f.d), stock(f.d)) << "selected, without the focus";
    EXPECT_TRUE(f.selected());

    f.d.flags |= D_GOTFOCUS;
    f.press(KEY_END, 0);
    const std::vector<int> after_end = drawn(f.d);
    EXPECT_EQ(after_end, stock(f.d)) << "after End: the text and the cursor";
    EXPECT_NE(after_end, inverted);
}
