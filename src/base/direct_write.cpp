// SPDX-License-Identifier: GPL-3.0-or-later
#include "direct_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

direct_span direct_span_of(const void *data, std::size_t n, off_t offset)
{
    direct_span span;
    if (n < direct_least_bytes || offset < 0 || !lined_up(data, offset))
        return span;
    const auto into_page = static_cast<std::size_t>(offset) % direct_alignment;
    span.skip = into_page == 0 ? 0 : direct_alignment - into_page;
    span.bytes = n > span.skip ? (n - span.skip) / direct_alignment * direct_alignment : 0;
    return span;
}

std::size_t write_around_cache(int fd, const void *data, std::size_t n, off_t offset)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0)
        return 0;
    // The descriptor's own flag, for these writes alone: the caller's other writes through it
    // are the cache's.
    if (::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0)
        return 0;
    const auto *bytes = static_cast<const char *>(data);
    std::size_t done = 0;
    int failure = 0;
    while (done < n) {
        const ssize_t wrote = ::pwrite(fd, bytes + done, n - done, offset + static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0) {
            failure = wrote < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(wrote);
        // A short write leaves the rest out of line with the pages: the caller writes it.
        if (done % direct_alignment != 0)
            break;
    }
    ::fcntl(fd, F_SETFL, flags);
    errno = failure;
    return done;
}
