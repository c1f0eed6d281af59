// SPDX-License-Identifier: GPL-3.0-or-later
#include "riff_length.h"

#include "read_fully.h"

#include <cstring>

namespace {

constexpr int most_chunks = 1024;  // chunks looked at before the data: more is a damaged header
constexpr uint64_t most_riff_bytes = 0xFFFFFFFFull;  // what a 32-bit size can say

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool read_at(int fd, unsigned char *out, std::size_t n, uint64_t offset)
{
    return read_fully(fd, out, n, static_cast<off_t>(offset)).bytes == n;
}

// Whether the 8 bytes at `at` of a file `length` bytes long begin a chunk that the file holds
// whole: an id of printable ASCII that does not begin with a space, and a size that fits.
bool chunk_at(int fd, uint64_t at, uint64_t length)
{
    unsigned char head[8];
    if (at + 8 > length || !read_at(fd, head, sizeof head, at))
        return false;
    if (head[0] == ' ')
        return false;
    for (int k = 0; k < 4; ++k)
        if (head[k] < 0x20 || head[k] > 0x7E)
            return false;
    return le32(head + 4) <= length - at - 8;
}

} // namespace

uint64_t riff_data_past_size(int fd, uint64_t length, uint64_t &data_offset)
{
    unsigned char head[12];
    if (length < 12 || !read_at(fd, head, sizeof head, 0) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return 0;
    uint64_t at = 12;
    for (int chunks = 0; chunks < most_chunks && at + 8 <= length; ++chunks) {
        unsigned char id[8];
        if (!read_at(fd, id, sizeof id, at))
            return 0;
        const uint64_t size_bytes = le32(id + 4);
        if (std::memcmp(id, "data", 4) == 0) {
            const uint64_t held = length - at - 8;
            const bool unsayable = size_bytes == most_riff_bytes || length > most_riff_bytes + 1;
            if (held <= size_bytes || !unsayable || chunk_at(fd, at + 8 + size_bytes + (size_bytes & 1), length))
                return 0;
            data_offset = at + 8;
            return held;
        }
        if (size_bytes > length - at - 8)
            return 0;
        at += 8 + size_bytes + (size_bytes & 1);
    }
    return 0;
}
