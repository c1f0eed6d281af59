// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and writing a span of a file whole, as pread(2) and pwrite(2) alone do not promise.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <string>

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

// What read_start_of_file gives for a path that names no regular file (a folder, a device, a
// FIFO or a socket), beside the system's errno values.
constexpr int read_not_regular = -1;

// Reads the start of the regular file `path`, at most `most_bytes` of it, into `text`: a link to
// a device or a FIFO, or a file that never ends, cannot hold the reader up. Returns 0, else the
// errno of the open or the read that failed, or read_not_regular.
int read_start_of_file(const std::string &path, std::size_t most_bytes, std::string &text);

// The words for a reason read_start_of_file gave: "not a regular file", or the system's.
std::string read_failure_text(int failure);
