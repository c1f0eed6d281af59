// SPDX-License-Identifier: GPL-3.0-or-later
#include "read_fully.h"

#include <unistd.h>

#include <cerrno>

read_outcome read_fully(int fd, void *out, std::size_t n, off_t offset)
{
    read_outcome got;
    while (got.bytes < n) {
        const ssize_t now = ::pread(fd, static_cast<char *>(out) + got.bytes, n - got.bytes,
                                    offset + static_cast<off_t>(got.bytes));
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            got.failed = true;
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
            if (now == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(now);
    }
    return true;
}
