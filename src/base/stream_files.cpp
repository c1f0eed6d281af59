// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input into an unnamed file, a file out to standard output, a private folder.
#include "stream_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr std::size_t block_bytes = std::size_t{1} << 20;

// Writes `n` bytes of `data` to `fd`, going on after short and interrupted writes. Returns 0 or
// the errno of the write that failed.
int write_whole(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t now = ::write(fd, data, n);
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return errno;
        data += now;
        n -= static_cast<std::size_t>(now);
    }
    return 0;
}

// Copies `from_fd` to its end into `to_fd`. Returns 0, else the errno of the read (`reading`
// set) or of the write that failed.
int copy_to_end(int from_fd, int to_fd, bool &reading)
{
    std::vector<char> block(block_bytes);
    for (;;) {
        const ssize_t got = ::read(from_fd, block.data(), block.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reading = true;
            return errno;
        }
        if (got == 0)
            return 0;
        if (const int err = write_whole(to_fd, block.data(), static_cast<std::size_t>(got))) {
            reading = false;
            return err;
        }
    }
}

// A new file in `folder` that no name leads to, open for reading and writing; -1 and errno.
int unnamed_file(const std::string &folder)
{
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without O_TMPFILE: a named file, its name taken away at once.
    std::string name = folder + "/.twirlix-input-XXXXXX";
    const int named = ::mkostemp(&name[0], O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.c_str());
    return named;
}

}  // namespace

std::string temporary_folder()
{
    const char *tmpdir = std::getenv("TMPDIR");
    return tmpdir && tmpdir[0] != '\0' ? std::string(tmpdir) : std::string("/tmp");
}

int stream_open(int fd)
{
    return ::fcntl(fd, F_GETFD) < 0 ? errno : 0;
}

int take_whole_stream(int from_fd, bool &reading)
{
    reading = true;
    if (const int err = stream_open(from_fd)) {
        errno = err;
        return -1;
    }
    reading = false;
    const int fd = unnamed_file(temporary_folder());
    if (fd < 0)
        return -1;
    int err = copy_to_end(from_fd, fd, reading);
    if (err == 0 && ::lseek(fd, 0, SEEK_SET) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int send_whole_file(int from_fd, int to_fd)
{
    // A reader that has gone is a failure to report, not a signal that ends the program before
    // it has cleaned up.
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &before);
    bool reading = false;
    const int err = copy_to_end(from_fd, to_fd, reading);
    ::sigaction(SIGPIPE, &before, nullptr);
    return err;
}

private_folder::~private_folder() { remove(); }

int private_folder::make()
{
    remove();
    std::string name = temporary_folder() + "/twirlix-XXXXXX";
    if (!::mkdtemp(&name[0]))
        return errno;
    path_ = name;
    return 0;
}

void private_folder::remove()
{
    if (path_.empty())
        return;
    if (DIR *dir = ::opendir(path_.c_str())) {
        const int dir_fd = ::dirfd(dir);
        while (const dirent *entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                ::unlinkat(dir_fd, entry->d_name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(path_.c_str());
    path_.clear();
}
