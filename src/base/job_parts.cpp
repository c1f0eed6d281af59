// SPDX-License-Identifier: GPL-3.0-or-later
#include "job_parts.h"

#include <sched.h>

#include <cerrno>
#include <thread>

namespace {

// A job over memory gains nothing from more parts than this.
constexpr unsigned memory_parts_most = 4;

// The CPUs in the affinity mask of a set of `cpus` CPUs, or 0 when it is too small for the
// machine's (EINVAL) or the mask cannot be read.
unsigned cpus_in_mask_of(unsigned cpus)
{
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (!set)
        return 0;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const int count = sched_getaffinity(0, size, set) == 0 ? CPU_COUNT_S(size, set) : 0;
    CPU_FREE(set);
    return count > 0 ? static_cast<unsigned>(count) : 0;
}

}  // namespace

unsigned process_cpus_now()
{
    // A mask larger each time the kernel's is larger than the one asked with.
    for (unsigned cpus = CPU_SETSIZE; cpus <= (1u << 20); cpus *= 2) {
        errno = 0;
        if (const unsigned count = cpus_in_mask_of(cpus))
            return count;
        if (errno != EINVAL)
            break;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}

unsigned process_cpus()
{
    static const unsigned cpus = process_cpus_now();
    return cpus;
}

unsigned job_parts_on(unsigned cpus, uint64_t items, uint64_t item_bytes, job_pace pace)
{
    uint64_t most = cpus > 0 ? cpus : 1;
    if (pace == job_pace::memory && most > memory_parts_most)
        most = memory_parts_most;
    // Counted in parts' worth, so that a long job of dear items cannot overflow.
    const uint64_t cost = item_bytes > 0 ? item_bytes : 1;
    const uint64_t items_per_part = (part_min_bytes + cost - 1) / cost;
    const uint64_t worth = items / items_per_part;
    return static_cast<unsigned>(worth < 1 ? 1 : worth < most ? worth : most);
}

unsigned job_parts(uint64_t items, uint64_t item_bytes, job_pace pace)
{
    return job_parts_on(process_cpus(), items, item_bytes, pace);
}
