// SPDX-License-Identifier: GPL-3.0-or-later
// The window's name, class, icon and title, as the desktop sees them.
#pragma once
#include <string>

// The title for the file held, named by the last part of its path: "Twirlix" when none is held,
// "song.wav — Twirlix" when one is, "*song.wav — Twirlix" while a twist of it is not saved.
std::string window_title_text(const std::string &path, bool unsaved);

// Shows the title for the file just loaded or saved (`path`), or, given a null path, for the
// file shown last; `unsaved`: the sample holds a twist that is not saved. The title goes to the
// window as UTF-8 (_NET_WM_NAME) and as WM_NAME, so any file name shows as it is.
void update_window_title(const char *path, bool unsaved);

// Before allegro_init: the window's instance and class names ("twirlix", "Twirlix", which the
// desktop entry's StartupWMClass names) and its icon, the program's own.
void name_the_window();
