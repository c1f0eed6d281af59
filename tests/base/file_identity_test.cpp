// A file's identity between a load and a save: the comparison, and what the file system gives
// for a file rewritten, touched, grown, left alone or removed.
#include "file_identity.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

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

} // namespace
