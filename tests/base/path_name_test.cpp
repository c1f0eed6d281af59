// SPDX-License-Identifier: GPL-3.0-or-later
// The name a path ends in, as the window's title and the saver's temporary file take it.
#include <gtest/gtest.h>

#include "path_name.h"

// Slashes at the end are dropped before the last part is taken, doubled ones too, so
// "music//album//" gives "album"; a path of slashes alone gives one "/", and an empty path stays
// empty.
TEST(PathName, LastPartDropsTheFoldersAndTrailingSlashes)
{
    // The literal is split before "1.wav" because a hex escape takes in every hex digit that
    // follows it.
    const struct {
        const char *path;
        const char *last;
    } cases[] = {
        {"", ""},
        {"song.wav", "song.wav"},
        {"/home/me/song.wav", "song.wav"},
        {"/song.wav", "song.wav"},
        {"./my song.wav", "my song.wav"},
        {"/music/album/", "album"},
        {"music//album//", "album"},
        {"album/", "album"},
        {"/", "/"},
        {"///", "/"},
        {"/music/caf\xC3\xA9 n\xC2\xBA" "1.wav", "caf\xC3\xA9 n\xC2\xBA" "1.wav"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(last_path_part(c.path), c.last) << '"' << c.path << '"';
}

// Doubling the backslash is what keeps a name holding a backslash and an n apart from one holding
// a newline.
TEST(PathName, EscapedNameKeepsANameOnOneLineAndReadsBackAsIt)
{
    // The names are std::string, one built with its length of 8, since a C string would end at the
    // NUL inside it.
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"song.wav", "song.wav"},
        {"", ""},
        {"two\nlines.wav", "two\\nlines.wav"},
        {"\n", "\\n"},
        {"tab\there.wav", "tab\\x09here.wav"},
        {"cr\r.wav", "cr\\x0d.wav"},
        {"esc\x1b[31m.wav", "esc\\x1b[31m.wav"},
        {"del\x7f.wav", "del\\x7f.wav"},
        {std::string("nul\0.wav", 8), "nul\\x00.wav"},
        {"back\\slash.wav", "back\\\\slash.wav"},
        {"\\n", "\\\\n"},  // a backslash and an n, not a newline
        {"caf\xC3\xA9 n\xC2\xBA" "1.wav", "caf\xC3\xA9 n\xC2\xBA" "1.wav"},
        {"my song (1).wav", "my song (1).wav"},
    };
    for (const auto &c : cases) {
        const std::string shown = escaped_name(c.name);
        EXPECT_EQ(shown, c.shown) << '"' << c.name << '"';
        // Without the cast, where char is signed, the UTF-8 byte 0xC3 would be negative and count
        // as below 0x20.
        for (const char ch : shown)
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << '"' << shown << '"';
    }
}
