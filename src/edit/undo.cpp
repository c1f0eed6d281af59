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

// Below this, fresh storage costs little next to the twist that fills it.
constexpr size_t prepare_min_bytes = size_t{64} << 20;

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
    prepared_.reset();
    prepared_capacity_ = 0;
    storage spare = std::move(spare_);
    const size_t spare_capacity = spare_capacity_;
    spare_capacity_ = 0;
    const uint64_t bytes = values * sizeof(uint16_t);
    if (bytes < prepare_min_bytes || bytes > bound_bytes_) {
        if (spare)
            free_later({{spare.release(), spare_capacity}});
        return;
    }
    // A step the last sample left that holds this one already has its pages: a shrink gives the
    // rest back.
    if (spare && spare_capacity >= bytes) {
        void *kept = std::realloc(spare.get(), bytes);
        if (kept) {
            (void)spare.release();
            spare.reset(static_cast<uint16_t *>(kept));
        }
        prepared_capacity_ = kept ? bytes : spare_capacity;
        prepared_ = std::move(spare);
        return;
    }
    if (spare)
        free_later({{spare.release(), spare_capacity}});
    // Where no thread can be started, nothing is got ready: the first step then gets its
    // storage as any other, rather than the load paying for it here.
    preparing_.start([this, bytes] {
        void *p = std::malloc(bytes);
        if (p)
            prefault_pages_in_parallel(p, bytes);
        prepared_.reset(static_cast<uint16_t *>(p));
        prepared_capacity_ = p ? bytes : 0;
    });
}

void undo_history::fit_sample(uint64_t sample_values, uint64_t available_bytes)
{
    const uint64_t sample_bytes = sample_values * sizeof(uint16_t);
    bound_bytes_ = std::max<uint64_t>({base_bound_bytes_, available_bytes / 2, sample_bytes});
}

void undo_history::drop(step &s, size_t bytes, storage &spare, size_t &spare_capacity)
{
    bytes_ -= s.bytes();
    if (s.capacity_bytes >= bytes && (!spare || s.capacity_bytes < spare_capacity)) {
        spare = std::move(s.values);
        spare_capacity = s.capacity_bytes;
    }
    s.values.reset();
}

uint16_t *undo_history::make_step(frame_range range, uint64_t tag)
{
    const size_t step_bytes = size_t{range.frames()} * units_per_frame_ * sizeof(uint16_t);
    // Storage that a dropped step leaves and that holds the new one is used again: the pages
    // are already there.
    storage spare;
    size_t spare_capacity = 0;
    finish_preparing();
    if (prepared_ && prepared_capacity_ >= step_bytes) {
        spare = std::move(prepared_);
        spare_capacity = prepared_capacity_;
    }
    prepared_.reset();
    prepared_capacity_ = 0;
    for (step &s : redo_)
        drop(s, step_bytes, spare, spare_capacity);
    redo_.clear();
    if (step_bytes > bound_bytes_) {
        clear();
        return nullptr;
    }
    while (!steps_.empty() && bytes_ + step_bytes > bound_bytes_) {
        drop(steps_.front(), step_bytes, spare, spare_capacity);
        steps_.pop_front();
        ++dropped_;
    }
    if (!spare) {
        spare.reset(new_storage(step_bytes, spare_capacity));
        if (!spare) {
            clear();
            return nullptr;
        }
    }
    try {
        steps_.push_back({range, std::move(spare), spare_capacity, tag, units_per_frame_});
    } catch (const std::bad_alloc &) {
        clear();
        return nullptr;
    }
    bytes_ += step_bytes;
    return steps_.back().values.get();
}

bool undo_history::record(const uint16_t *values, frame_range range, uint64_t tag)
{
    uint16_t *keep = make_step(range, tag);
    if (!keep)
        return false;
    std::memcpy(keep, values + size_t{range.first} * units_per_frame_,
                size_t{range.frames()} * units_per_frame_ * sizeof(uint16_t));
    return true;
}

bool undo_history::swap_back(std::deque<step> &from, std::deque<step> &to, uint16_t *values,
                             frame_range *range, uint64_t *tag)
{
    if (from.empty())
        return false;
    // The step's values and the data trade places: the data get the kept values, and the step
    // keeps what they replace, so the step moves across with its size unchanged.
    step &last = from.back();
    swap_values(last.values.get(), values + size_t{last.range.first} * last.units,
                size_t{last.range.frames()} * last.units);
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
    storage largest = std::move(spare_);
    size_t largest_capacity = spare_capacity_;
    std::deque<step> old;
    old.swap(steps_);
    for (step &s : redo_)
        old.push_back(std::move(s));
    redo_.clear();
    if (prepared_) {
        old.push_back({frame_range{}, std::move(prepared_), prepared_capacity_, 0, units_per_frame_});
        prepared_capacity_ = 0;
    }
    for (step &s : old) {
        if (s.values && (!largest || s.capacity_bytes > largest_capacity)) {
            std::swap(largest, s.values);
            std::swap(largest_capacity, s.capacity_bytes);
        }
    }
    std::vector<freed_block> unused;
    for (step &s : old) {
        if (s.values)
            unused.push_back({s.values.release(), s.capacity_bytes});
    }
    free_later(std::move(unused));
    clear();
    spare_ = std::move(largest);
    spare_capacity_ = largest_capacity;
    units_per_frame_ = units;
}

void undo_history::clear()
{
    finish_preparing();
    prepared_.reset();
    prepared_capacity_ = 0;
    spare_.reset();
    spare_capacity_ = 0;
    steps_.clear();
    redo_.clear();
    bytes_ = 0;
}
