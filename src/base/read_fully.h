// Reading a span of a file whole, as pread(2) alone does not promise.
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
