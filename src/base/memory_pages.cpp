// SPDX-License-Identifier: GPL-3.0-or-later
#include "memory_pages.h"

#include <algorithm>
#include <cstdio>

#include "job_parts.h"
#include "second_thread.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace {

// What one madvise call covers: the call holds the process's memory map for reading while it
// runs, and whatever would change the map meanwhile (a thread starting, another allocation of
// its own pages) waits for it to end.
constexpr std::uintptr_t stretch_bytes = std::uintptr_t{32} << 20;

// madvise(`advice`) over the whole pages inside `bytes` at `p`, stretch by stretch.
void advise_in_stretches(void *p, std::size_t bytes, int advice)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + page - 1) / page * page;
    const std::uintptr_t last = (begin + bytes) / page * page;
    for (std::uintptr_t at = first; at < last; at += stretch_bytes)
        ::madvise(reinterpret_cast<void *>(at), std::min(stretch_bytes, last - at), advice);
}

}  // namespace

void prefault_pages(void *p, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    advise_in_stretches(p, bytes, MADV_POPULATE_WRITE);
#else
    (void)p;
    (void)bytes;
#endif
}

void prefault_pages_in_parallel(void *p, std::size_t bytes)
{
    const unsigned parts = job_parts(bytes, fresh_byte_cost, job_pace::memory);
    // The parts meet at page boundaries, so that no page is left between two of them.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t end = begin + bytes;
    const auto boundary = [=](unsigned k) {
        if (k == 0)
            return begin;
        if (k == parts)
            return end;
        return std::min(end, (begin + bytes / parts * k + page - 1) / page * page);
    };
    run_parts(parts, [=](unsigned k) {
        const std::uintptr_t from = boundary(k);
        prefault_pages(reinterpret_cast<void *>(from), static_cast<std::size_t>(boundary(k + 1) - from));
    });
}

void free_later(std::vector<freed_block> blocks)
{
    const auto free_all = [](const std::vector<freed_block> &all) {
        for (const freed_block &b : all) {
            if (b.bytes >= stretch_bytes)
                advise_in_stretches(b.p, b.bytes, MADV_DONTNEED);
            std::free(b.p);
        }
    };
    run_detached([blocks, free_all] { free_all(blocks); });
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
