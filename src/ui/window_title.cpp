// SPDX-License-Identifier: GPL-3.0-or-later
#include "window_title.h"

#include "path_name.h"

#include <allegro.h>
#include <xalleg.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

// The library's X11 port shows the XPM this variable points at as the window's icon (it has no
// declaration in the headers). The program's own is built from its 48-pixel icon.
extern "C" void *allegro_icon;
extern const char *twirlix_icon_xpm[];

namespace {

std::string held_path;

// The title as UTF-8 on the window itself: the library's own title call only passes ASCII.
void set_x11_title(const std::string &title)
{
    Display *dpy = _xwin.display;
    const Window win = _xwin.wm_window;
    if (!dpy || win == None)
        return;
    XLockDisplay(dpy);
    char *list[] = {const_cast<char *>(title.c_str())};
    XTextProperty prop{};
    if (Xutf8TextListToTextProperty(dpy, list, 1, XStdICCTextStyle, &prop) == Success) {
        XSetWMName(dpy, win, &prop);
        XFree(prop.value);
    }
    XChangeProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char *>(title.c_str()),
                    static_cast<int>(title.size()));
    XFlush(dpy);
    XUnlockDisplay(dpy);
}

}  // namespace

std::string window_title_text(const std::string &path, bool unsaved)
{
    if (path.empty())
        return "Twirlix";
    return (unsaved ? "*" : "") + last_path_part(path) + " \xE2\x80\x94 Twirlix";  // an em dash
}

void update_window_title(const char *path, bool unsaved)
{
    if (path)
        held_path = path;
    const std::string title = window_title_text(held_path, unsaved);
    set_window_title(title.c_str());
    set_x11_title(title);
}

void name_the_window()
{
    xwin_set_window_name("twirlix", "Twirlix");
    allegro_icon = static_cast<void *>(twirlix_icon_xpm);
}
