// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing a span of a file whole, as pread(2) and pwrite(2) alone do not promise.
#pragma once
#include <sys/types.h>

#include <cstddef>

struct read_outcome {
    std::size_t bytes = 0;  // how many were read
    bool failed = false;    // a read failed before the span or the file ended; errno says why
};

// Reads `n` bytes at byte `offset` of `fd` into `out`, going on after a short read or a read
// that a signal interrupted, until it has them all, the file ends or a read fails.
read_outcome read_fully(int fd, void *out, std::size_t n, off_t offset);

// Writes `n` bytes from `data` at byte `offset` of `fd`, going on after a short write or a write
// that a signal interrupted. False when a write fails (errno says why; EIO for one that wrote
// nothing).
bool write_fully(int fd, const void *data, std::size_t n, off_t offset);
