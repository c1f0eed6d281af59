// SPDX-License-Identifier: GPL-3.0-or-later
// A file's identity between a load and a save: the comparison, and what the file system gives
// for a file rewritten, touched, grown, left alone or removed; whether two paths name one file.
#include "file_identity.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace wavfix;

namespace {

TEST(FileIdentity, ChangedWhenTheSizeOrTheModificationTimeDiffers)
{
    const file_identity loaded{true, 1000, 1700000000, 500};
    const auto with = [&](uint64_t size, int64_t s, int64_t ns) { return file_identity{true, size, s, ns}; };
    const struct {
        const char *what;
        file_identity then, now;
        bool changed;
    } cases[] = {
        {"the same", loaded, loaded, false},
        {"another size", loaded, with(1001, 1700000000, 500), true},
        {"another second", loaded, with(1000, 1700000001, 500), true},
        {"another nanosecond", loaded, with(1000, 1700000000, 501), true},
        {"an earlier time", loaded, with(1000, 1699999999, 500), true},
        {"gone since: written anew", loaded, file_identity{}, false},
        {"not there then", file_identity{}, loaded, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(changed_since(c.then, c.now), c.changed) << c.what;
}

TEST(FileIdentity, TakenFromTheFileSystem)
{
    scratch_folder folder;
    const std::string path = folder.file("song.wav");
    write_file(path, bytes(100, 'a'));
    const file_identity loaded = identity_of(path);
    ASSERT_TRUE(loaded.exists);
    EXPECT_EQ(loaded.size_bytes, 100u);
    EXPECT_FALSE(changed_since(loaded, identity_of(path))) << "looked at again, untouched";

    // Its modification time moved by a nanosecond only, the content as it was.
    const timespec times[2] = {{0, UTIME_OMIT}, {loaded.modified_s, static_cast<long>(loaded.modified_ns ^ 1)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_TRUE(changed_since(loaded, identity_of(path))) << "touched";

    // Rewritten with another size, its time set back to the one loaded.
    write_file(path, bytes(101, 'a'));
    const timespec back[2] = {{0, UTIME_OMIT}, {loaded.modified_s, static_cast<long>(loaded.modified_ns)}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
    EXPECT_TRUE(changed_since(loaded, identity_of(path))) << "grown";

    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(identity_of(path).exists);
    EXPECT_FALSE(changed_since(loaded, identity_of(path))) << "removed";
}

// The identity of an open file is the file's own, whatever its name comes to name: a file
// renamed over it leaves it as it was; a change through the descriptor shows.
TEST(FileIdentity, OfAnOpenFileFollowsTheFileNotItsName)
{
    scratch_folder folder;
    const std::string path = folder.file("song.wav");
    write_file(path, bytes(100, 'a'));
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const file_identity opened = identity_of_open(fd);
    ASSERT_TRUE(opened.exists);
    EXPECT_EQ(opened, identity_of(path));

    const std::string other = folder.file("other.wav");
    write_file(other, bytes(300, 'b'));
    ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(identity_of(path).size_bytes, 300u);
    EXPECT_EQ(identity_of_open(fd), opened) << "another file renamed over its name";

    ASSERT_EQ(::ftruncate(fd, 40), 0);
    EXPECT_EQ(identity_of_open(fd).size_bytes, 40u);
    EXPECT_TRUE(changed_since(opened, identity_of_open(fd))) << "cut through the descriptor";

    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(identity_of_open(fd).exists) << "a descriptor closed";
}

// Two paths name one file: where both exist, by device and inode whatever the text (a symbolic
// link, a hard link, a detour through "..", a relative path); where either is missing, by the
// absolute path text, so that the file a sound came from, gone since, is still its own file.
TEST(SameFile, ByTheObjectWhereBothExistElseByTheAbsolutePath)
{
    scratch_folder folder;
    ASSERT_EQ(::mkdir(folder.file("sub").c_str(), 0755), 0);
    const std::string song = folder.file("song.wav");
    const std::string other = folder.file("other.wav");
    write_file(song, bytes(10, 'a'));
    write_file(other, bytes(10, 'a'));  // the same content is not the same file
    ASSERT_EQ(::symlink(song.c_str(), folder.file("link.wav").c_str()), 0);
    ASSERT_EQ(::link(song.c_str(), folder.file("hard.wav").c_str()), 0);

    // Relative paths are taken from the working folder: the scratch folder for these cases.
    char *was = ::getcwd(nullptr, 0);
    ASSERT_NE(was, nullptr);
    ASSERT_EQ(::chdir(folder.path().c_str()), 0);
    char *here = ::getcwd(nullptr, 0);  // the folder as the system names it, links resolved
    ASSERT_NE(here, nullptr);
    const std::string here_text = std::string(here) + "/";
    std::free(here);
    const struct {
        const char *what;
        std::string a, b;
        bool same;
    } cases[] = {
        {"one path", song, song, true},
        {"a symbolic link to it", song, folder.file("link.wav"), true},
        {"a hard link to it", folder.file("hard.wav"), song, true},
        {"a detour through ..", folder.file("sub/../song.wav"), song, true},
        {"relative and absolute", "song.wav", song, true},
        {"another file", song, other, false},
        {"missing: the same text", folder.file("gone.wav"), folder.file("gone.wav"), true},
        {"missing: relative and absolute", "gone.wav", here_text + "gone.wav", true},
        {"missing: another name", folder.file("gone.wav"), folder.file("lost.wav"), false},
        {"missing against an existing file", folder.file("gone.wav"), song, false},
        {"an existing file against a missing one", song, folder.file("gone.wav"), false},
        {"missing: the text is not resolved", folder.file("sub/../gone.wav"), folder.file("gone.wav"), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(same_file(c.a, c.b), c.same) << c.what;
        EXPECT_EQ(same_file(c.b, c.a), c.same) << c.what << ", the other way round";
    }
    // The file a sound came from, removed since: still the same file by its path alone.
    ASSERT_EQ(std::remove(other.c_str()), 0);
    EXPECT_TRUE(same_file(other, other));
    EXPECT_TRUE(same_file("other.wav", here_text + "other.wav"));
    EXPECT_FALSE(same_file(other, song));
    ASSERT_EQ(::chdir(was), 0);
    std::free(was);
}

} // namespace
