// SPDX-License-Identifier: GPL-3.0-or-later
#include "undo.h"

#include "job_parts.h"
#include "memory_pages.h"
#include "second_thread.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Storage for a step, its pages given memory at once: the twist fills it right away.
uint16_t *new_storage(size_t bytes, size_t &capacity)
{
    capacity = bytes;
    void *p = std::malloc(bytes > 0 ? bytes : 1);
    if (p)
        prefault_pages_in_parallel(p, bytes);
    return static_cast<uint16_t *>(p);
}

// Trades `count` values of a and b. Long stretches go in parts on threads of their own: one core
// alone does not reach the memory's speed. A value costs one core 0.16 ns, a plain pass over 6
// bytes of memory.
void swap_values(uint16_t *a, uint16_t *b, size_t count)
{
    const unsigned parts = job_parts(count, 6, job_pace::memory);
    // Parts of whole cache lines, so that no two threads write one line.
    const size_t part_values = count / parts & ~size_t{31};
    run_parts(parts, [=](unsigned k) {
        const size_t first = k * part_values;
        const size_t end = k + 1 == parts ? count : first + part_values;
        std::swap_ranges(a + first, a + end, b + first);
    });
}

}  // namespace

undo_history::~undo_history()
{
    finish_preparing();
}

void undo_history::finish_preparing()
{
    preparing_.join();
}

void undo_history::prepare(uint64_t values)
{
    finish_preparing();
    prepared_.close_later();
    const uint64_t bytes = values * sizeof(uint16_t);
    if (bytes <= memory_bound_bytes_ || bytes > bound_bytes_) {
        spare_.close_later();
        return;
    }
    // A file the last sample left has its pages already: only what it lacks is written.
    prepared_ = std::move(spare_);
    const std::string folder = folder_.empty() ? undo_folder() : folder_;
    const bool started = preparing_.start([this, bytes, folder] {
        const uint64_t written = prepared_.bytes();
        std::string failure = prepared_ ? "" : prepared_.make(folder);
        if (failure.empty())
            failure = prepared_.resize(bytes);
        if (failure.empty())
            failure = prepared_.write_zeros(written);
        // The first step then makes a file of its own, and says what fails.
        if (!failure.empty())
            prepared_.close_later();
    });
    // Where no thread can be started, nothing is got ready: the first step then gets its file as
    // any other, rather than the load paying for it here.
    if (!started)
        prepared_.close_later();
}

void undo_history::fit_sample(uint64_t sample_values)
{
    bound_bytes_ = std::max<uint64_t>(base_bound_bytes_, sample_values * sizeof(uint16_t));
}

void undo_history::drop(step &s, size_t bytes, step_storage &spare)
{
    bytes_ -= s.bytes();
    if (s.in_memory()) {
        memory_bytes_ -= s.bytes();
        if (s.kept.capacity_bytes >= bytes && (!spare.values || s.kept.capacity_bytes < spare.capacity_bytes)) {
            spare.values = std::move(s.kept.values);
            spare.capacity_bytes = s.kept.capacity_bytes;
        }
    } else if (s.kept.file.bytes() >= bytes && (!spare.file || s.kept.file.bytes() < spare.file.bytes())) {
        spare.file = std::move(s.kept.file);
    }
    s.kept.values.reset();
    s.kept.file.close_later();
}

bool undo_history::store(step_storage &spare, const uint16_t *values, size_t bytes, bool in_memory)
{
    if (in_memory) {
        spare.file.close_later();
        if (!spare.values)
            spare.values.reset(new_storage(bytes, spare.capacity_bytes));
        if (!spare.values)
            why_not_ = "not enough memory to undo";
        return static_cast<bool>(spare.values);
    }
    spare.values.reset();
    spare.capacity_bytes = 0;
    std::string failure = spare.file ? "" : spare.file.make(folder_.empty() ? undo_folder() : folder_);
    if (failure.empty())
        failure = spare.file.resize(bytes);
    if (failure.empty())
        failure = spare.file.write(values, bytes);
    if (failure.empty())
        return true;
    spare.file.close_later();
    why_not_ = "cannot be undone: " + failure;
    return false;
}

undo_history::kept_step undo_history::not_kept(const std::string &why)
{
    clear();
    why_not_ = why;
    return {};
}

undo_history::kept_step undo_history::make_step(const uint16_t *values, frame_range range, uint64_t tag)
{
    why_not_.clear();
    const size_t step_bytes = size_t{range.frames()} * units_per_frame_ * sizeof(uint16_t);
    // Storage that a dropped step leaves and that holds the new one is used again: the pages
    // are already there.
    step_storage spare;
    for (step &s : redo_)
        drop(s, step_bytes, spare);
    redo_.clear();
    if (step_bytes > bound_bytes_)
        return not_kept("too large to undo");
    while (!steps_.empty() && bytes_ + step_bytes > bound_bytes_) {
        drop(steps_.front(), step_bytes, spare);
        steps_.pop_front();
        ++dropped_;
    }
    const bool in_memory = memory_bytes_ + step_bytes <= memory_bound_bytes_;
    // The file got ready at the load serves the first step on the disk; a step kept in memory
    // leaves it for a later one.
    if (!in_memory) {
        finish_preparing();
        if (prepared_.bytes() >= step_bytes)
            spare.file = std::move(prepared_);
        prepared_.close_later();
    }
    if (!store(spare, values + size_t{range.first} * units_per_frame_, step_bytes, in_memory))
        return not_kept(why_not_);
    try {
        steps_.push_back({range, std::move(spare), tag, units_per_frame_});
    } catch (const std::bad_alloc &) {
        return not_kept("not enough memory to undo");
    }
    bytes_ += step_bytes;
    if (in_memory)
        memory_bytes_ += step_bytes;
    return {in_memory ? steps_.back().kept.values.get() : nullptr, true};
}

bool undo_history::record(const uint16_t *values, frame_range range, uint64_t tag)
{
    const kept_step keep = make_step(values, range, tag);
    if (keep.fill)
        std::memcpy(keep.fill, values + size_t{range.first} * units_per_frame_,
                    size_t{range.frames()} * units_per_frame_ * sizeof(uint16_t));
    return keep.kept;
}

bool undo_history::swap_back(std::deque<step> &from, std::deque<step> &to, uint16_t *values, frame_range *range,
                             uint64_t *tag)
{
    why_not_.clear();
    if (from.empty())
        return false;
    // The step's values and the data trade places: the data get the kept values, and the step
    // keeps what they replace, so the step moves across with its size unchanged.
    step &last = from.back();
    uint16_t *data = values + size_t{last.range.first} * last.units;
    if (last.in_memory()) {
        swap_values(last.kept.values.get(), data, size_t{last.range.frames()} * last.units);
    } else {
        bool restored = true;
        const std::string failure = last.kept.file.swap(data, last.bytes(), restored);
        if (!failure.empty()) {
            // Data half traded back no longer lead anywhere the steps know.
            if (!restored)
                clear();
            why_not_ = failure;
            return false;
        }
    }
    if (range)
        *range = last.range;
    if (tag)
        std::swap(last.tag, *tag);
    to.push_back(std::move(last));
    from.pop_back();
    return true;
}

bool undo_history::undo(uint16_t *values, frame_range *undone, uint64_t *tag)
{
    return swap_back(steps_, redo_, values, undone, tag);
}

bool undo_history::redo(uint16_t *values, frame_range *redone, uint64_t *tag)
{
    return swap_back(redo_, steps_, values, redone, tag);
}

void undo_history::set_frame_units(unsigned units)
{
    clear();
    units_per_frame_ = units;
}

void undo_history::start_over(unsigned units)
{
    finish_preparing();
    undo_file largest = std::move(spare_);
    std::deque<step> old;
    old.swap(steps_);
    for (step &s : redo_)
        old.push_back(std::move(s));
    redo_.clear();
    if (prepared_.bytes() > largest.bytes())
        std::swap(largest, prepared_);
    for (step &s : old) {
        if (s.kept.file.bytes() > largest.bytes())
            std::swap(largest, s.kept.file);
    }
    std::vector<freed_block> unused;
    for (step &s : old) {
        if (s.kept.values)
            unused.push_back({s.kept.values.release(), s.kept.capacity_bytes});
    }
    free_later(std::move(unused));
    old.clear();  // their files are let go on threads of their own
    clear();
    spare_ = std::move(largest);
    units_per_frame_ = units;
}

void undo_history::clear()
{
    finish_preparing();
    prepared_.close_later();
    spare_.close_later();
    steps_.clear();
    redo_.clear();
    bytes_ = 0;
    memory_bytes_ = 0;
}
