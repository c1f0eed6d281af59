// SPDX-License-Identifier: GPL-3.0-or-later
// Fresh memory of hundreds of megabytes for the sample and its undo steps.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Gives the pages of `bytes` at `p` their memory now, in one call instead of one fault for
// every 4 KiB page that is first written (where the kernel can; else nothing is done and the
// pages come as they are written). On this kind of virtual machine a fault is dear.
//
// No huge pages are asked for: the free 2 MiB blocks they come from are the ones the host has
// taken back, and the host's faults on them cost ten times a small page's (measured: 605 MiB
// in 1 to 3 s against 0.2 s).
void prefault_pages(void *p, std::size_t bytes);

// prefault_pages in parts on threads of their own (job_parts), for the buffers that are filled by
// one thread; on this thread alone below a megabyte or so, where starting a thread costs more
// than it saves.
void prefault_pages_in_parallel(void *p, std::size_t bytes);

// Blocks from malloc (`p`, `bytes` long) to be let go.
struct freed_block {
    void *p;
    std::size_t bytes;
};
// Frees `blocks` on a thread of its own that nobody waits for (here when none can be started), so
// that giving back the pages of a gigabyte or more does not hold up the user. Their pages go back
// stretch by stretch before each block is freed: a free of a large block holds the process's
// memory map for writing, and a thread that starts meanwhile waits for it.
void free_later(std::vector<freed_block> blocks);

// The memory the machine has available for new work (the kernel's MemAvailable), in bytes; 0
// where it does not say.
uint64_t memory_available_bytes();
