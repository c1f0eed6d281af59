// SPDX-License-Identifier: GPL-3.0-or-later
// The name a path ends in, as the user knows the file by, and a name as one line shows it.
#pragma once
#include <string>

// The last part of `path`, trailing '/'s dropped first: "song.wav" of "/music/song.wav" and of
// "song.wav", "album" of "/music/album/". The root stays "/", and an empty path stays empty.
inline std::string last_path_part(const std::string &path)
{
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string::npos)
        return path.empty() ? path : "/";
    const std::size_t slash = path.find_last_of('/', last);
    const std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(first, last + 1 - first);
}

// `name` as a line of text can show it whole, on that one line: a newline as "\n", any other
// control byte (below 0x20, and 0x7F) as "\x" and two hexadecimal digits ("\x09" for a tab), a
// backslash as "\\", so that what is shown reads back as one name; every other byte, UTF-8's
// included, as it is.
inline std::string escaped_name(const std::string &name)
{
    static const char hex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(name.size());
    for (const char ch : name) {
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\n') {
            shown += "\\n";
        } else if (ch == '\\') {
            shown += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        } else {
            shown += ch;
        }
    }
    return shown;
}

// The program's folder of one XDG kind: "$XDG_..._HOME/twirlix" when `xdg_home` (that variable's
// value) is an absolute path, else "HOME/`home_default`/twirlix" (".config", ".local/state",
// ".cache"); "" when neither is given.
inline std::string xdg_folder(const char *xdg_home, const char *home, const char *home_default)
{
    if (xdg_home && xdg_home[0] == '/')
        return std::string(xdg_home) + "/twirlix";
    if (home && home[0] != '\0')
        return std::string(home) + "/" + home_default + "/twirlix";
    return "";
}
