// SPDX-License-Identifier: GPL-3.0-or-later
// Times typed by the user, as frames: "m:ss.mmm" (or "h:mm:ss.mmm"), seconds ("75.5"), or frames
// with a trailing f ("3307500f"). No dialog and no screen.
#pragma once
#include <cstdint>
#include <string>

#include "frames.h"

struct typed_frame {
    bool ok;
    uint64_t frame;   // when ok
    std::string why;  // when not: what was wrong, for a message
};

// The frame at the time `text` gives, at `rate_hz` frames per second: floor(time * rate_hz),
// formed exactly, as the batch mode's --from and --to are, so that the same seconds select the
// same frames in both. Frames typed with f are taken as they are. Blanks around the text are
// ignored; a time may have up to nine decimals.
typed_frame parse_typed_time(const std::string &text, int rate_hz);

struct typed_range {
    bool ok;
    frame_range frames;  // when ok: both ends made even as a drag's are, first < end
    std::string why;
    bool to_refused;     // when not ok: "to" is at fault, not "from"
};

// The selection that "from" and "to" give in a sample of `len_frames` frames: each parsed as
// above, then made even (rounded down). A time past the sample's end, an end not after the
// start and text that is no time are refused with the reason.
typed_range parse_typed_range(const std::string &from, const std::string &to, int rate_hz, uint32_t len_frames);
