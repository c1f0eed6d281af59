// SPDX-License-Identifier: GPL-3.0-or-later
#include "performance_take.h"

#include <algorithm>

namespace {

// A kept course's recorded angles lie within this of it.
constexpr double take_bound_degrees = 1.0;

}  // namespace

std::vector<course_point> pass_points(const std::vector<course_point> &blocks)
{
    std::vector<course_point> points;
    if (blocks.empty())
        return points;
    if (blocks.front().progress > 0)
        points.push_back({0.0, blocks.front().degrees});
    points.insert(points.end(), blocks.begin(), blocks.end());
    points.push_back({1.0, blocks.back().degrees});
    return points;
}

void performance_take::add(const take_block &block)
{
    began_index_ = std::min(began_index_, block.index);
    blocks_.push_back(block);
    // Passes before the last whole one are never kept: let them go, a pass at a time.
    const uint64_t pass = block.index / loop_frames_;
    if (pass >= 3 && blocks_.front().index / loop_frames_ < pass - 2) {
        const uint64_t from = (pass - 2) * loop_frames_;
        blocks_.erase(blocks_.begin(), std::find_if(blocks_.begin(), blocks_.end(),
                                                    [from](const take_block &b) { return b.index >= from; }));
    }
}

std::vector<course_point> performance_take::pass_blocks(uint64_t pass, uint64_t end_index) const
{
    std::vector<course_point> points;
    const uint64_t first = pass * loop_frames_;
    for (const take_block &b : blocks_)
        if (b.index >= first && b.index < first + loop_frames_ && b.index < end_index)
            points.push_back({static_cast<double>(b.index - first) / loop_frames_, b.degrees});
    return points;
}

kept_take performance_take::keep(uint64_t heard_index) const
{
    kept_take kept;
    const uint64_t pass = heard_index / loop_frames_;
    kept.heard_part = static_cast<double>(heard_index % loop_frames_) / loop_frames_;
    // A whole pass is one the take began at or before the start of.
    const bool last_whole = pass > 0 && began_index_ <= (pass - 1) * loop_frames_;
    kept.whole_pass = kept.heard_part < 0.5 && last_whole;
    const std::vector<course_point> points =
        pass_points(kept.whole_pass ? pass_blocks(pass - 1, heard_index) : pass_blocks(pass, heard_index + 1));
    if (points.size() < 2)
        return kept;
    kept.any = true;
    kept.course = thin_course(points.data(), points.size(), take_bound_degrees);
    return kept;
}
