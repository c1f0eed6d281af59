#include "memory_pages.h"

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
    if (bytes < split_min) {
        prefault_pages(p, bytes);
        return;
    }
    const std::size_t half = bytes / 2;
    auto *second = static_cast<unsigned char *>(p) + half;
    run_beside([=] { prefault_pages(p, half); }, [=] { prefault_pages(second, bytes - half); });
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
