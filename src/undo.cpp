#include "undo.h"

#include <algorithm>
#include <new>

bool undo_history::record(const uint16_t *values, frame_range range, uint64_t tag)
{
    const size_t step_bytes = size_t{range.frames()} * 2u * sizeof(uint16_t);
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

bool undo_history::undo(uint16_t *values, frame_range *undone, uint64_t *tag)
{
    if (steps_.empty())
        return false;
    step &last = steps_.back();
    std::copy(last.values.begin(), last.values.end(), values + size_t{last.range.first} * 2u);
    if (undone)
        *undone = last.range;
    if (tag)
        *tag = last.tag;
    bytes_ -= last.values.size() * sizeof(uint16_t);
    steps_.pop_back();
    return true;
}

void undo_history::clear()
{
    steps_.clear();
    bytes_ = 0;
}
