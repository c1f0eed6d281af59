// SPDX-License-Identifier: GPL-3.0-or-later
// The sound's markers: the cue points of its file, which the strip shows and the user adds and
// removes. Pure edits of a list of cue points; the document owns the list and a save writes it
// where the container keeps cue points (file_meta.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_meta.h"

// The frame a cue point marks: its offset into the sound's data, where WAV and AIFF alike keep it.
inline uint32_t marker_frame(const cue_marker &cue)
{
    return cue.frame_offset;
}

// What a marker shows: its cue point's name, else its number ("3").
std::string marker_label(const cue_marker &cue);

struct marker_added {
    std::size_t index;  // of the cue point at the frame, in the list
    bool added;         // false: one marked the frame already, and the list is as it was
};

// Adds a cue point at `frame` in the sound's data chunk, numbered one past the highest number in
// the list, after every cue point at an earlier frame; or finds the one that marks the frame
// already.
marker_added add_marker(std::vector<cue_marker> &cues, uint32_t frame);

// The index of the first cue point at `frame` that shows `label`; cues.size() when none does.
std::size_t find_marker(const std::vector<cue_marker> &cues, uint32_t frame, const std::string &label);

// Removes the cue point at `index`; false when there is none there.
bool remove_marker(std::vector<cue_marker> &cues, std::size_t index);
