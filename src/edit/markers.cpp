// SPDX-License-Identifier: GPL-3.0-or-later
#include "markers.h"

namespace {

// "data" read little-endian, as a WAV's cue chunk names the data chunk.
constexpr int32_t data_chunk_id = 0x61746164;

}  // namespace

std::string marker_label(const cue_marker &cue)
{
    return cue.name.empty() ? std::to_string(cue.id) : cue.name;
}

marker_added add_marker(std::vector<cue_marker> &cues, uint32_t frame)
{
    // Starting from 0 gives the first marker of an empty list the number 1; with 1 and 5 in the
    // list the new one is 6.
    int32_t highest = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < cues.size(); ++k) {
        if (marker_frame(cues[k]) == frame)
            return {k, false};
        if (cues[k].id > highest)
            highest = cues[k].id;
        // The list need not be sorted, as the last earlier frame decides: with markers at 10, 30
        // and 20, one at 25 goes to index 3, behind the 20.
        if (marker_frame(cues[k]) < frame)
            at = k + 1;
    }
    cue_marker cue;
    cue.id = highest + 1;
    cue.position = frame;
    cue.chunk_id = data_chunk_id;
    cue.frame_offset = frame;
    cues.insert(cues.begin() + static_cast<std::ptrdiff_t>(at), cue);
    return {at, true};
}

std::size_t find_marker(const std::vector<cue_marker> &cues, uint32_t frame, const std::string &label)
{
    for (std::size_t k = 0; k < cues.size(); ++k)
        if (marker_frame(cues[k]) == frame && marker_label(cues[k]) == label)
            return k;
    // One past the last index, which remove_marker turns down with false.
    return cues.size();
}

bool remove_marker(std::vector<cue_marker> &cues, std::size_t index)
{
    if (index >= cues.size())
        return false;
    cues.erase(cues.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}
