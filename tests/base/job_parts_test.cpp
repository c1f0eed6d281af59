// SPDX-License-Identifier: GPL-3.0-or-later
// The one rule for the parts of a long job, and the CPUs this process may run on.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "job_parts.h"

namespace {

constexpr uint64_t mib = uint64_t{1} << 20;

struct parts_case {
    const char *name;
    unsigned cpus;
    uint64_t items;
    uint64_t item_bytes;
    job_pace pace;
    unsigned parts;
};

const parts_case parts_cases[] = {
    {"nothing", 8, 0, 1, job_pace::cores, 1},
    {"one byte", 8, 1, 1, job_pace::memory, 1},
    {"just short of two parts", 8, 2 * part_min_bytes - 1, 1, job_pace::cores, 1},
    {"two parts", 8, 2 * part_min_bytes, 1, job_pace::cores, 2},
    {"three parts of dear items", 8, 3 * part_min_bytes / 64, 64, job_pace::cores, 3},
    {"a dear item a part", 8, 5, part_min_bytes + 1, job_pace::cores, 5},
    {"a gigabyte over memory", 8, 1024 * mib, 1, job_pace::memory, 4},
    {"a gigabyte over memory on two CPUs", 2, 1024 * mib, 1, job_pace::memory, 2},
    {"a gigabyte of arithmetic", 8, 1024 * mib, 1, job_pace::cores, 8},
    {"a gigabyte of arithmetic on 15 CPUs", 15, 1024 * mib, 1, job_pace::cores, 15},
    {"a gigabyte on one CPU", 1, 1024 * mib, 1, job_pace::cores, 1},
    {"no CPU said", 0, 1024 * mib, 1, job_pace::cores, 1},
    {"many dear items, without overflow", 64, uint64_t{1} << 40, uint64_t{1} << 30, job_pace::cores, 64},
};

// The affinity mask of the first `count` CPUs this process may run on; false when it has fewer.
bool first_cpus(unsigned count, cpu_set_t &set)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof all, &all) != 0)
        return false;
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &set);
            ++taken;
        }
    }
    return taken == count;
}

// In a process of its own that has not yet read its CPUs: runs on the first `count` of them, and
// exits with 0 when the policy then counts `count` CPUs and gives no job more parts, or with 1
// after saying on stderr what went wrong.
[[noreturn]] void check_parts_on_first_cpus(unsigned count)
{
    cpu_set_t set;
    if (!first_cpus(count, set) || sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "cannot run on %u CPUs\n", count);
        ::_exit(1);
    }
    if (process_cpus() != count || process_cpus_now() != count) {
        std::fprintf(stderr, "%u CPUs counted, %u now, for %u\n", process_cpus(), process_cpus_now(), count);
        ::_exit(1);
    }
    const unsigned memory = job_parts(1024 * mib, 1, job_pace::memory);
    const unsigned cores = job_parts(1024 * mib, 1, job_pace::cores);
    if (memory != count || cores != count) {
        std::fprintf(stderr, "%u and %u parts on %u CPUs\n", memory, cores, count);
        ::_exit(1);
    }
    ::_exit(0);
}

}  // namespace

TEST(JobParts, EachPartHasItsShareAndNoMorePartsThanCpus)
{
    for (const parts_case &c : parts_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(job_parts_on(c.cpus, c.items, c.item_bytes, c.pace), c.parts);
    }
}

TEST(JobParts, PartsGrowWithTheJobUpToTheCpus)
{
    // Over lengths from a byte to a gigabyte, on 1 to 16 CPUs: never fewer parts for a longer
    // job, never more than the CPUs (or four over memory), and each part at least its share.
    for (unsigned cpus = 1; cpus <= 16; ++cpus) {
        for (const job_pace pace : {job_pace::memory, job_pace::cores}) {
            SCOPED_TRACE(std::to_string(cpus) + " CPUs, " + (pace == job_pace::memory ? "memory" : "cores"));
            const unsigned most = pace == job_pace::memory && cpus > 4 ? 4 : cpus;
            unsigned before = 1;
            for (uint64_t bytes = 1; bytes <= 1024 * mib; bytes = bytes * 3 / 2 + 1) {
                const unsigned parts = job_parts_on(cpus, bytes, 1, pace);
                ASSERT_GE(parts, before) << bytes << " bytes";
                ASSERT_LE(parts, most) << bytes << " bytes";
                ASSERT_TRUE(parts == 1 || bytes / parts >= part_min_bytes) << bytes << " bytes";
                before = parts;
            }
            EXPECT_EQ(before, most);
        }
    }
}

TEST(JobParts, TheCpusAreThoseOfTheAffinityMask)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    EXPECT_EQ(process_cpus_now(), static_cast<unsigned>(CPU_COUNT(&set)));
    EXPECT_EQ(process_cpus(), process_cpus_now());
    EXPECT_LE(job_parts(1024 * mib, 1, job_pace::cores), process_cpus());
}

TEST(JobParts, OneOrTwoCpusGiveOneOrTwoParts)
{
    // Each in a new process of this program (a "threadsafe" death test), whose CPUs are read for
    // the first time under the mask the child sets.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    cpu_set_t two;
    const bool has_two = first_cpus(2, two);
    EXPECT_EXIT(check_parts_on_first_cpus(1), ::testing::ExitedWithCode(0), "");
    if (has_two) {
        EXPECT_EXIT(check_parts_on_first_cpus(2), ::testing::ExitedWithCode(0), "");
    }
    GTEST_FLAG_SET(death_test_style, style);
}
