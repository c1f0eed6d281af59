/*
 * Keeps bounded undo and redo stacks of sample values. Recording copies a range before it is
 * changed, drops the redo steps and evicts the oldest undo steps to make room. Undo and redo share
 * one exchange that moves a step between the stacks, so `bytes_` counts both and changes only on
 * recording or clearing.
 */
#include "undo.h"

#include <algorithm>
#include <new>

bool undo_history::record(const uint16_t *values, frame_range range, uint64_t tag)
{
    for (const step &s : redo_)
        bytes_ -= s.values.size() * sizeof(uint16_t);
    redo_.clear();
    const size_t step_bytes = size_t{range.frames()} * 2u * sizeof(uint16_t);
    // The change will go unrecorded, so older steps would no longer match the data: they go too.
    if (step_bytes > bound_bytes_) {
        clear();
        return false;
    }
    while (!steps_.empty() && bytes_ + step_bytes > bound_bytes_) {
        bytes_ -= steps_.front().values.size() * sizeof(uint16_t);
        steps_.pop_front();
    }
    try {
        const uint16_t *first = values + size_t{range.first} * 2u;
        steps_.push_back({range, std::vector<uint16_t>(first, first + size_t{range.frames()} * 2u), tag});
    } catch (const std::bad_alloc &) {
        clear();
        return false;
    }
    bytes_ += step_bytes;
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
    std::swap_ranges(last.values.begin(), last.values.end(), values + size_t{last.range.first} * 2u);
    if (range)
        *range = last.range;
    // The step takes the caller's tag in exchange, so the opposite move hands it back.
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

void undo_history::clear()
{
    steps_.clear();
    redo_.clear();
    bytes_ = 0;
}
