// SPDX-License-Identifier: GPL-3.0-or-later
// Writes around the page cache: which bytes of a write can go, and that a file written partly
// through the cache and partly around it holds every byte where it was written, with the
// descriptor's flags as they were.
#include "direct_write.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

// A page-aligned block of memory, to place a write's bytes anywhere within a page.
struct aligned_memory {
    std::vector<unsigned char> bytes;
    unsigned char *page = nullptr;

    explicit aligned_memory(std::size_t n) : bytes(n + direct_alignment)
    {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
        page = bytes.data() + (direct_alignment - at % direct_alignment) % direct_alignment;
    }
};

}  // namespace

TEST(DirectSpan, WholePagesOfALongLinedUpWrite)
{
    const aligned_memory memory(4 * direct_least_bytes);
    const std::size_t mib = direct_least_bytes;
    const struct {
        std::size_t into_page;  // where the data start in their page of memory
        std::size_t n;
        off_t offset;
        std::size_t skip;
        std::size_t bytes;
    } cases[] = {
        {0, mib, 0, 0, mib},                                           // lined up, whole pages
        {0, mib + 100, 8192, 0, mib},                                  // a tail through the cache
        {44, mib, 44, 4096 - 44, mib - 4096},                          // a WAV's data after its header
        {44, 2 * mib + 10, 6 * mib + 44, 4096 - 44, 2 * mib - 4096},   // a later block of it
        {44, mib, 45, 0, 0},                                           // memory and file not lined up
        {0, mib - 1, 0, 0, 0},                                         // too short
        {0, mib, -1, 0, 0},                                            // no offset known
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.into_page) + " " + std::to_string(c.n) + " " + std::to_string(c.offset));
        const direct_span span = direct_span_of(memory.page + c.into_page, c.n, c.offset);
        EXPECT_EQ(span.skip, c.skip);
        EXPECT_EQ(span.bytes, c.bytes);
    }
}

// Bytes through the cache up to a page boundary, around it for whole pages, through it again
// for the rest and past the end: the file holds them all, and the descriptor's flags are back.
TEST(WriteAroundCache, BytesAroundAndThroughTheCacheMeetInTheFile)
{
    const scratch_folder dir;
    const std::string path = dir.file("out");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    constexpr off_t start = 44;
    const std::size_t n = 2 * direct_least_bytes + 1000;
    aligned_memory memory(n + direct_alignment);
    unsigned char *data = memory.page + start;
    for (std::size_t k = 0; k < n; ++k)
        data[k] = static_cast<unsigned char>(k * 7 + k / 4096);
    const int flags = ::fcntl(fd, F_GETFL);

    const direct_span span = direct_span_of(data, n, start);
    ASSERT_GT(span.bytes, 0u);
    ASSERT_EQ(::pwrite(fd, data, span.skip, start), static_cast<ssize_t>(span.skip));
    const std::size_t direct = write_around_cache(fd, data + span.skip, span.bytes, start + static_cast<off_t>(span.skip));
    const std::size_t rest = n - span.skip - direct;
    ASSERT_EQ(::pwrite(fd, data + span.skip + direct, rest, start + static_cast<off_t>(span.skip + direct)),
              static_cast<ssize_t>(rest));
    // Where the file system takes no direct write, all of it went through the cache.
    EXPECT_TRUE(direct == span.bytes || (direct == 0 && errno == EINVAL)) << direct << " of " << span.bytes;
    EXPECT_EQ(::fcntl(fd, F_GETFL), flags);

    std::vector<unsigned char> back(n);
    ASSERT_EQ(::pread(fd, back.data(), n, start), static_cast<ssize_t>(n));
    EXPECT_EQ(back, std::vector<unsigned char>(data, data + n));
    ::close(fd);
}
