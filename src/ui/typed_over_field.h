// SPDX-License-Identifier: GPL-3.0-or-later
// An edit field whose text opens selected, as an editor's fields do when they open on a value:
// the first key typed replaces the whole text, then editing goes on as in the library's field.
#pragma once
#include <allegro.h>

// The flag of a row whose text is selected: set it in the row's flags to open so.
constexpr int text_selected = D_USER;

// The library's d_edit_proc (dp the text, d1 its most characters, d2 the cursor), with the
// text selected while the row's flags hold text_selected and the text is not empty. While it
// has the focus, the selected text is shown inverted, without the cursor. A character typed
// replaces it, BackSpace and Delete clear it; a key that moves the cursor (the arrows, Home,
// End) or a click in the field keeps the text and ends the selection; Tab, Return and Esc do
// what they do in the library's field and leave it selected.
int typed_over_edit_proc(int msg, DIALOG *d, int c);
