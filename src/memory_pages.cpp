/*
 * Has the kernel supply a buffer's pages before their first use, whole or cut into parts that each
 * go through the same call, and reads how much memory is available. Where MADV_POPULATE_WRITE is
 * not defined, prefaulting does nothing and pages arrive at first touch.
 */
#include "memory_pages.h"

#include <algorithm>
#include <cstdio>

#include "second_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void prefault_pages(void *p, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    // Rounds inward, so only pages wholly inside the buffer are populated: with 4096-byte pages,
    // 10000 bytes at address 5000 give 8192 to 12288, one page.
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefault_pages_in_parallel(void *p, std::size_t bytes)
{
    constexpr std::size_t split_min = std::size_t{4} << 20;
    const unsigned parts = bytes < split_min ? 1 : memory_job_parts();
    // The parts meet at page boundaries, so that no page is left between two of them.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = begin + bytes;
    const auto boundary = [=](unsigned k) {
        if (k == 0)
            return begin;
        if (k == parts)
            return end;
        // Rounding up can pass the buffer's end, hence the min; what the division leaves over
        // falls to the last part.
        return std::min(end, (begin + bytes / parts * k + page - 1) / page * page);
    };
    run_parts(parts, [=](unsigned k) {
        const std::uintptr_t from = boundary(k);
        prefault_pages(reinterpret_cast<void *>(from), static_cast<std::size_t>(boundary(k + 1) - from));
    });
}

uint64_t memory_available_bytes()
{
    std::FILE *f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
        found = std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1;
    std::fclose(f);
    return found ? uint64_t{kib} * 1024 : 0;
}
