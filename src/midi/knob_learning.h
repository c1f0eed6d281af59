// SPDX-License-Identifier: GPL-3.0-or-later
// Which controller drives the twist's angle, and the angle its value stands for. The first
// controller moved (any controller on any channel) is learned; after that only it drives the
// angle, and the others are passed over.
#pragma once
#include <string>

#include "knob_client.h"

// A controller: its channel 0..15 and its number 0..127; both -1 while none is known.
struct knob_controller {
    int channel = -1;
    int controller = -1;
    bool known() const { return channel >= 0 && controller >= 0; }
    bool operator==(const knob_controller &o) const { return channel == o.channel && controller == o.controller; }
};

// How the user sees a controller: "CC 74 on channel 1" (channels counted from 1); "" for none.
std::string controller_text(knob_controller c);

// The controller a text written by controller_text names; none for any other text.
knob_controller controller_from_text(const std::string &text);

// The angle in degrees of a controller's value for `n` rotations: 0 gives -180 n, 127 gives
// +180 n, and the values between lie on the straight line between them. A value outside 0..127
// is held there.
double knob_degrees(int value, int n);

class knob_learning {
public:
    explicit knob_learning(knob_controller learned = {}) : learned_(learned) {}

    // Whether `e` drives the angle: it comes from the learned controller, or no controller is
    // learned yet and its own is learned now.
    bool drives(const controller_event &e);

    knob_controller learned() const { return learned_; }

private:
    knob_controller learned_;
};
