// SPDX-License-Identifier: GPL-3.0-or-later
// How many parts a long job is split into, to run at the same time on threads of their own
// (run_parts): one rule for every job, from the CPUs this process may run on.
#pragma once
#include <cstdint>

// What sets the pace of a job split over many cores.
enum class job_pace {
    memory,  // the memory's speed: beyond four parts the cores wait for it
    cores,   // the arithmetic: every core more helps
};

// The least work a part is given, in bytes of a plain pass over memory: one core reads and writes
// them in about 100 us here (40 GB/s), and starting and joining a thread costs 40 us.
constexpr uint64_t part_min_bytes = uint64_t{4} << 20;

// What a byte of storage costs whose page is faulted in as it is first written, in bytes of a
// plain pass: one core gives fresh pages their memory at about 4 GB/s.
constexpr uint64_t fresh_byte_cost = 10;

// The CPUs this process may run on (its affinity mask: under `taskset -c 0,1`, 2), read once.
unsigned process_cpus();

// The same, read now.
unsigned process_cpus_now();

// The parts a job of `items`, each costing one core as much as a plain pass over `item_bytes`
// bytes of memory, is split into on this process's CPUs: each part is given at least
// part_min_bytes of work, there are never more parts than CPUs, and no more than four when the
// memory sets the pace. 1 for a short job, or on one CPU.
unsigned job_parts(uint64_t items, uint64_t item_bytes, job_pace pace);

// job_parts on `cpus` CPUs.
unsigned job_parts_on(unsigned cpus, uint64_t items, uint64_t item_bytes, job_pace pace);
