// SPDX-License-Identifier: GPL-3.0-or-later
// What the status line says when a performance's take is kept.
#pragma once
#include <string>

#include "performance_take.h"

// Which pass `kept` kept, how many points its course has and how near it keeps to the angles
// heard, and whether the rotation became 0-360 (`unfolded`), in at most status_chars
// characters: where the whole text is longer, "as the course" goes first, then why the course
// is not within a degree, then how much was heard.
std::string kept_take_text(const kept_take &kept, bool unfolded);
