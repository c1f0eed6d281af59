// SPDX-License-Identifier: GPL-3.0-or-later
// The start of a file read whole: at most the bytes asked for, and only from a regular file, so
// that a FIFO, a folder or a device cannot hold the reader up.
#include "read_fully.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

using namespace wavfix;

TEST(ReadStartOfFile, AtMostTheBytesAskedForOfARegularFileOnly)
{
    const scratch_folder dir;
    write_file(dir.file("ten"), {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'});
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::size_t most_bytes;
        int failure;
        const char *text;
    } cases[] = {
        {dir.file("ten"), 4, 0, "0123"},
        {dir.file("ten"), 10, 0, "0123456789"},
        {dir.file("ten"), 100, 0, "0123456789"},
        {dir.file("ten"), 0, 0, ""},
        {dir.file("fifo"), 10, read_not_regular, ""},
        {dir.path(), 10, read_not_regular, ""},
        {"/dev/zero", 10, read_not_regular, ""},
        {dir.file("gone"), 10, ENOENT, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.most_bytes));
        std::string text = "what was there";
        EXPECT_EQ(read_start_of_file(c.path, c.most_bytes, text), c.failure);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(read_failure_text(read_not_regular), "not a regular file");
    EXPECT_EQ(read_failure_text(ENOENT), "No such file or directory");
}
