// SPDX-License-Identifier: GPL-3.0-or-later
// What a save did to the sound and its tags on their way into the file, for its status line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tag_text.h"
#include "wav_load.h"

struct save_report {
    // Where bits are dropped: the values beyond full scale held at the extremes, infinities too.
    uint64_t clamped = 0;
    // Before an integer or lossy encoder: NaNs written as 0, infinities as full scale on their
    // side. A save into float keeps them as they are.
    non_numbers made_numbers;
    // The tags changed to fit the container's charset (tag_text.h), or left out.
    std::vector<tag_change> tag_changes;
    // The markers (cue points) a container that keeps none left out, and the labels changed to
    // fit the file (cue_chunks.h: fit_cue_label).
    std::size_t markers_left_out = 0;
    std::size_t labels_changed = 0;
};
