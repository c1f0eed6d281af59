// SPDX-License-Identifier: GPL-3.0-or-later
// Sound through pipes by way of files: standard input taken whole into a file that no name leads
// to, a file sent whole to a pipe (a reader gone is a failure, not the end of the program), and
// a private folder that goes with what is in it.
#include "stream_files.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

using namespace wavfix;

namespace {

// $TMPDIR set to `value` (unset for nullptr) for the scope, then as it was.
class tmpdir_as {
public:
    explicit tmpdir_as(const char *value)
    {
        if (const char *now = std::getenv("TMPDIR"))
            before_ = now, had_ = true;
        if (value)
            ::setenv("TMPDIR", value, 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~tmpdir_as()
    {
        if (had_)
            ::setenv("TMPDIR", before_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string before_;
    bool had_ = false;
};

// Bytes no two places of which are alike over a long stretch, `n` of them.
bytes pattern_bytes(std::size_t n)
{
    bytes out(n);
    uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// Everything read from `fd` from where it stands to its end.
bytes read_to_end(int fd)
{
    bytes out;
    uint8_t block[65536];
    for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;)
        out.insert(out.end(), block, block + got);
    return out;
}

// A pipe whose write end a thread fills with `content` and then closes. The thread writes from
// a copy of its own: the content may be a temporary that is gone while the thread still runs.
struct fed_pipe {
    int read_end = -1;
    std::thread writer;

    explicit fed_pipe(const bytes &content)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            throw std::runtime_error("pipe failed");
        read_end = ends[0];
        writer = std::thread([fd = ends[1], content] {
            for (std::size_t at = 0; at < content.size();) {
                const ssize_t put = ::write(fd, content.data() + at, content.size() - at);
                if (put <= 0)
                    break;
                at += static_cast<std::size_t>(put);
            }
            ::close(fd);
        });
    }
    ~fed_pipe()
    {
        writer.join();
        ::close(read_end);
    }
};

TEST(TemporaryFolder, IsTmpdirWhereItIsSetElseTmp)
{
    {
        const tmpdir_as set("/some/where");
        EXPECT_EQ(temporary_folder(), "/some/where");
    }
    {
        const tmpdir_as empty("");
        EXPECT_EQ(temporary_folder(), "/tmp");
    }
    const tmpdir_as unset(nullptr);
    EXPECT_EQ(temporary_folder(), "/tmp");
}

// Many times what a pipe holds at once, and nothing: the file holds what came, from its start,
// and leaves no name in the folder.
TEST(TakeWholeStream, HoldsAllThatCameInAFileWithoutAName)
{
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
        SCOPED_TRACE(size);
        const scratch_folder folder;
        const tmpdir_as in_folder(folder.path().c_str());
        const bytes content = pattern_bytes(size);
        fed_pipe source(content);
        bool reading = true;
        const int fd = take_whole_stream(source.read_end, reading);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_FALSE(reading);
        EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{});
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 0u) << "no name leads to it";
        EXPECT_EQ(st.st_size, static_cast<off_t>(size));
        EXPECT_EQ(read_to_end(fd), content);
        ::close(fd);
    }
}

// A stream the program was started without, one that cannot be read, and a folder that is not
// there: -1, with the reason and which side failed.
TEST(TakeWholeStream, SaysWhyAndWhichSideFailed)
{
    const scratch_folder folder;
    {
        const tmpdir_as in_folder(folder.path().c_str());
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        ::close(ends[1]);
        bool reading = false;
        EXPECT_EQ(take_whole_stream(ends[0], reading), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_TRUE(reading) << "a closed stream";

        const int write_only = ::open(folder.file("w").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(write_only, 0);
        reading = false;
        EXPECT_EQ(take_whole_stream(write_only, reading), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_TRUE(reading) << "a stream open only for writing";
        ::close(write_only);
        ::unlink(folder.file("w").c_str());
        EXPECT_EQ(list_folder(folder.path()), std::vector<std::string>{});
    }
    const tmpdir_as missing(folder.file("gone").c_str());
    fed_pipe source(pattern_bytes(10));
    bool reading = true;
    EXPECT_EQ(take_whole_stream(source.read_end, reading), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(reading) << "the file to hold it";
}

TEST(StreamOpen, IsZeroForAnOpenDescriptorElseEbadf)
{
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    EXPECT_EQ(stream_open(ends[0]), 0);
    ::close(ends[0]);
    ::close(ends[1]);
    EXPECT_EQ(stream_open(ends[0]), EBADF);
}

// From the file's current offset to its end, through a pipe read as it goes.
TEST(SendWholeFile, WritesFromTheOffsetToTheEnd)
{
    const scratch_folder folder;
    const bytes content = pattern_bytes((std::size_t{5} << 20) + 7);
    write_file(folder.file("f"), content);
    const int fd = ::open(folder.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const off_t skipped = 1000;
    ASSERT_EQ(::lseek(fd, skipped, SEEK_SET), skipped);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    bytes got;
    std::thread reader([&] { got = read_to_end(ends[0]); });
    EXPECT_EQ(send_whole_file(fd, ends[1]), 0);
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    ::close(fd);
    EXPECT_EQ(got, bytes(content.begin() + skipped, content.end()));
}

// A reader that has gone gives EPIPE, the program lives on, and SIGPIPE is handled as before.
TEST(SendWholeFile, AReaderGoneIsEpipeNotTheSignal)
{
    const scratch_folder folder;
    write_file(folder.file("f"), pattern_bytes(1 << 20));
    const int fd = ::open(folder.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ::close(ends[0]);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &before), 0);
    EXPECT_EQ(send_whole_file(fd, ends[1]), EPIPE);
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    ::close(ends[1]);
    ::close(fd);
}

TEST(PrivateFolder, IsTheUsersOwnInTmpdirAndGoesWithItsFiles)
{
    const scratch_folder parent;
    const tmpdir_as in_parent(parent.path().c_str());
    std::string path;
    {
        private_folder folder;
        EXPECT_EQ(folder.path(), "");
        ASSERT_EQ(folder.make(), 0);
        path = folder.path();
        EXPECT_EQ(path.rfind(parent.path() + "/twirlix-", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        write_file(path + "/sound.wav", pattern_bytes(100));
        write_file(path + "/.sound.wav.twirlix-abcdef", pattern_bytes(10));
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << path << " is still there";
    EXPECT_EQ(list_folder(parent.path()), std::vector<std::string>{});

    private_folder folder;
    ASSERT_EQ(folder.make(), 0);
    path = folder.path();
    folder.remove();
    EXPECT_EQ(folder.path(), "");
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    folder.remove();  // twice is once
    const tmpdir_as missing((parent.path() + "/gone").c_str());
    EXPECT_EQ(folder.make(), ENOENT);
    EXPECT_EQ(folder.path(), "");
}

}  // namespace
