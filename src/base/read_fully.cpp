// SPDX-License-Identifier: GPL-3.0-or-later
#include "read_fully.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

read_outcome read_fully(int fd, void *out, std::size_t n, off_t offset)
{
    read_outcome got;
    while (got.bytes < n) {
        // The count read so far moves both the buffer and the file position, so each pass asks
        // only for what is left. pread leaves the descriptor's own offset alone.
        const ssize_t now = ::pread(fd, static_cast<char *>(out) + got.bytes, n - got.bytes,
                                    offset + static_cast<off_t>(got.bytes));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            got.failed = true;
        // Zero is the end of the file: `failed` stays false, and the caller sees a count below
        // `n`.
        if (now <= 0)
            break;
        got.bytes += static_cast<std::size_t>(now);
    }
    return got;
}

bool write_fully(int fd, const void *data, std::size_t n, off_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t now = ::pwrite(fd, static_cast<const char *>(data) + done, n - done,
                                     offset + static_cast<off_t>(done));
        if (now < 0 && errno == EINTR)
            continue;
        if (now <= 0) {
            // A write of nothing sets no errno, and trying again could loop forever, so it ends
            // here with a reason of its own.
            if (now == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(now);
    }
    return true;
}

int read_start_of_file(const std::string &path, std::size_t most_bytes, std::string &text)
{
    text.clear();
    // O_NONBLOCK keeps a FIFO from hanging the open; only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno;
    struct stat st {};
    int failure = 0;
    if (::fstat(fd, &st) != 0) {
        failure = errno;
    } else if (!S_ISREG(st.st_mode)) {
        failure = read_not_regular;
    } else {
        // The text is made as long as the limit for the read to fill, then cut to what came, or
        // emptied after a failure.
        text.resize(most_bytes);
        const read_outcome got = read_fully(fd, &text[0], most_bytes, 0);
        // errno is taken at once, before the close below can change it.
        failure = got.failed ? errno : 0;
        text.resize(got.failed ? 0 : got.bytes);
    }
    ::close(fd);
    return failure;
}

std::string read_failure_text(int failure)
{
    // read_not_regular is no errno value, so it must not reach strerror.
    return failure == read_not_regular ? "not a regular file" : std::strerror(failure);
}
