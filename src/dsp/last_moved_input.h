// SPDX-License-Identifier: GPL-3.0-or-later
// Several sources of a performance's angle side by side (the pointer and a MIDI knob): the one
// moved last gives the angle. A source has moved when what it reads differs from what it read
// at the look before; until another moves, the first source given is the one that counts. When
// several moved since the look before, the last of them in the order given counts.
#pragma once
#include <memory>
#include <vector>

#include "performance_input.h"

class last_moved_input final : public performance_input {
public:
    explicit last_moved_input(std::vector<std::unique_ptr<performance_input>> sources);
    performance_reading read() override;

    // The index of the source that counts now.
    std::size_t current() const { return current_; }

private:
    std::vector<std::unique_ptr<performance_input>> sources_;
    std::vector<performance_reading> seen_;  // each source's reading at the last look
    std::size_t current_ = 0;
    bool looked_ = false;
};
