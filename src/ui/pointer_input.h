// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer as a performance's input: its height over the strip, as the drawn course's lane
// reads a row (the middle 0, the top row 1, the bottom row -1, held there above and below).
#pragma once
#include <allegro.h>

#include "performance_input.h"

class pointer_input final : public performance_input {
public:
    // Over the strip's row `strip` of the dialog, which outlives the input.
    explicit pointer_input(const DIALOG &strip) : strip_(strip) {}
    performance_reading read() override;

private:
    const DIALOG &strip_;
};
