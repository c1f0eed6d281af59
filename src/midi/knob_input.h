// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI knob as a performance's input: the angle its learned controller's latest value
// stands for (knob_degrees), nothing while it was not turned.
#pragma once
#include "knob.h"
#include "performance_input.h"

class knob_input final : public performance_input {
public:
    // `k` and `rotations` (the number of rotations as the dialog's choice holds it) outlive
    // the input.
    knob_input(const knob &k, const int &rotations) : knob_(k), rotations_(rotations) {}
    performance_reading read() override;

private:
    const knob &knob_;
    const int &rotations_;
};
