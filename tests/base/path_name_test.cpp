// The name a path ends in, as the window's title and the saver's temporary file take it.
#include <gtest/gtest.h>

#include "path_name.h"

TEST(PathName, LastPartDropsTheFoldersAndTrailingSlashes)
{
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
