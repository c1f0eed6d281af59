// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing a file whole: only a regular file is replaced, links are followed as the kernel's
// protected_symlinks rule follows them, and the temporary files of killed saves are removed by
// the next save into their folder, never one that a writer still holds.
#include "file_replace.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace wavfix;

namespace {

// Writes `text` to `path` through a file_replacement; its result, begin's or commit's.
int replace_with(const std::string &path, const std::string &text)
{
    file_replacement file;
    if (const int failure = file.begin(path.c_str()))
        return failure;
    if (::write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return errno;
    return file.commit();
}

std::string contents(const std::string &path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY);
    char buffer[256];
    ssize_t n;
    while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    if (fd >= 0)
        ::close(fd);
    return text;
}

bool make_socket(const std::string &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool made = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return made;
}

mode_t type_of(const std::string &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

TEST(FileReplace, OnlyARegularFileIsReplaced)
{
    const scratch_folder dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    ASSERT_TRUE(make_socket(dir.file("socket")));
    ASSERT_EQ(::symlink("fifo", dir.file("link to fifo").c_str()), 0);
    const struct {
        const char *name;
        int failure;
        mode_t kept;  // what the name is afterwards
    } cases[] = {
        {"fifo", file_replacement::not_regular, S_IFIFO},
        {"socket", file_replacement::not_regular, S_IFSOCK},
        {"link to fifo", file_replacement::not_regular, S_IFLNK},
        {"new.wav", 0, S_IFREG},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(replace_with(dir.file(c.name), "sound"), c.failure) << c.name;
        EXPECT_EQ(type_of(dir.file(c.name)), c.kept) << c.name;
    }
    EXPECT_EQ(type_of(dir.file("fifo")), S_IFIFO);
    EXPECT_EQ(contents(dir.file("new.wav")), "sound");
    EXPECT_EQ(file_replacement::failure_text(file_replacement::not_regular), "not a regular file");
    // Nothing but what was there and the one new file.
    EXPECT_EQ(list_folder(dir.path()).size(), 4u);
}

TEST(FileReplace, ALinkInASharedStickyFolderIsFollowedOnlyWhenItsOwnerMayBeTrusted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to give a link to another user";
    const scratch_folder dir;
    const std::string shared = dir.file("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string notes = dir.file("notes.txt");
    ASSERT_EQ(replace_with(notes, "private"), 0);
    ASSERT_EQ(::symlink(notes.c_str(), (shared + "/planted.wav").c_str()), 0);
    ASSERT_EQ(::lchown((shared + "/planted.wav").c_str(), 65534, 65534), 0);  // nobody's
    ASSERT_EQ(::symlink(notes.c_str(), (shared + "/mine.wav").c_str()), 0);

    EXPECT_EQ(replace_with(shared + "/planted.wav", "sound"), file_replacement::foreign_link);
    EXPECT_EQ(contents(notes), "private");
    EXPECT_EQ(type_of(shared + "/planted.wav"), S_IFLNK);
    // The user's own link is followed, as the kernel follows it.
    EXPECT_EQ(replace_with(shared + "/mine.wav", "sound"), 0);
    EXPECT_EQ(contents(notes), "sound");
    // In a folder that is not sticky, or not writable by others, every link is followed.
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    EXPECT_EQ(replace_with(shared + "/planted.wav", "again"), 0);
    EXPECT_EQ(contents(notes), "again");
}

TEST(FileReplace, TheNextSaveRemovesWhatAKilledSaveLeftAndNothingElse)
{
    const scratch_folder dir;
    const std::string song = dir.file("song.wav");
    ASSERT_EQ(replace_with(song, "first"), 0);

    // A save killed while it writes: its temporary file stays behind.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        file_replacement file;
        if (file.begin(song.c_str()) == 0 && ::write(file.fd(), "half", 4) == 4)
            ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    std::vector<std::string> left = list_folder(dir.path());
    ASSERT_EQ(left.size(), 2u);
    std::string abandoned;
    for (const std::string &name : left)
        if (name != "song.wav")
            abandoned = name;
    EXPECT_EQ(abandoned.rfind(".song.wav.twirlix-", 0), 0u) << abandoned;

    // A save still writing holds its lock; files of other names are not ours.
    const std::string busy = dir.file(".other.wav.twirlix-AbC123");
    const int busy_fd = ::open(busy.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(busy_fd, 0);
    ASSERT_EQ(::flock(busy_fd, LOCK_EX), 0);
    for (const char *name : {".song.wav.XXXXXX", "song.wav.twirlix-abcdef", ".song.wav.twirlix-abc"})
        ASSERT_EQ(replace_with(dir.file(name), ""), 0) << name;

    ASSERT_EQ(replace_with(dir.file("another.wav"), "second"), 0);
    EXPECT_EQ(type_of(dir.file(abandoned)), 0u) << "the killed save's file is gone";
    EXPECT_EQ(type_of(busy), S_IFREG) << "a file whose writer holds it stays";
    for (const char *name : {".song.wav.XXXXXX", "song.wav.twirlix-abcdef", ".song.wav.twirlix-abc"})
        EXPECT_EQ(type_of(dir.file(name)), S_IFREG) << name;
    EXPECT_EQ(contents(song), "first");
    ::close(busy_fd);
    EXPECT_EQ(remove_abandoned_temporaries(dir.path()), 1u) << "once its writer is gone";
}

// begin_own replaces only the user's own regular file or makes a new one: a link, even to the
// user's own file, and another user's file are left as they are.
TEST(FileReplace, BeginOwnRefusesALinkAndAnotherUsersFile)
{
    const scratch_folder dir;
    const std::string notes = dir.file("notes.txt");
    ASSERT_EQ(replace_with(notes, "private"), 0);
    ASSERT_EQ(::symlink(notes.c_str(), dir.file("link.txt").c_str()), 0);
    const auto replace_own = [](const std::string &path, const std::string &text) {
        file_replacement file;
        if (const int failure = file.begin_own(path.c_str()))
            return failure;
        if (::write(file.fd(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return errno;
        return file.commit();
    };
    EXPECT_EQ(replace_own(dir.file("link.txt"), "sound"), file_replacement::a_link);
    EXPECT_EQ(type_of(dir.file("link.txt")), S_IFLNK);
    EXPECT_EQ(contents(notes), "private");
    EXPECT_EQ(replace_own(notes, "mine"), 0);
    EXPECT_EQ(contents(notes), "mine");
    EXPECT_EQ(replace_own(dir.file("new.txt"), "new"), 0);
    EXPECT_EQ(contents(dir.file("new.txt")), "new");
    EXPECT_EQ(file_replacement::failure_text(file_replacement::a_link), "a link, not a file of its own");
    if (::geteuid() != 0)
        return;  // only root can give a file to another user
    ASSERT_EQ(::chown(notes.c_str(), 65534, 65534), 0);
    EXPECT_EQ(replace_own(notes, "taken"), file_replacement::not_own);
    EXPECT_EQ(contents(notes), "mine");
    EXPECT_EQ(file_replacement::failure_text(file_replacement::not_own), "another user's file");
}

} // namespace
