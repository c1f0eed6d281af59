// SPDX-License-Identifier: GPL-3.0-or-later
// Long writes straight to the disk, around the page cache (O_DIRECT): the disk reads the bytes
// from the caller's memory, and no page of the cache is given memory for them, which on this kind
// of virtual machine costs a core more than the copy (a page is made ready as it is given:
// 989 MB of a save cost a core 0.16 s in that alone). The bytes must lie in memory as they will
// in the file, at the same place within a page (direct_alignment).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// What the memory and the file offset of a direct write must be multiples of, and its length:
// the largest logical block a disk has, so it holds for every one.
constexpr std::size_t direct_alignment = 4096;

// The least a write must hold to go around the cache: shorter ones are not worth the two calls.
constexpr std::size_t direct_least_bytes = std::size_t{1} << 20;

// Whether `data` lies at the same place within a page as byte `offset` of the file.
inline bool lined_up(const void *data, off_t offset)
{
    return (reinterpret_cast<std::uintptr_t>(data) - static_cast<std::uintptr_t>(offset)) % direct_alignment == 0;
}

// The bytes of `n` at `data` that can go around the cache when they are to be written at byte
// `offset` of the file: where the first page boundary after `offset` lies in them (`skip`), and
// how many whole pages follow it (`bytes`, 0 when the write is too short or not lined up).
struct direct_span {
    std::size_t skip = 0;
    std::size_t bytes = 0;
};
direct_span direct_span_of(const void *data, std::size_t n, off_t offset);

// Writes `n` bytes from `data` (a direct_span's pages) at byte `offset` of `fd`, around the page
// cache, then gives the descriptor its flags back: the bytes written (all `n` but for a failure,
// errno then set). EINVAL says the file system takes no direct write there; the caller then
// writes them as usual.
std::size_t write_around_cache(int fd, const void *data, std::size_t n, off_t offset);
