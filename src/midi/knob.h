// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI knob as the program holds it: the sequencer client, which controller is learned, and
// the latest value that controller sent. What came is read whenever the client's descriptor is
// readable, so that the sequencer's queue never fills, and only the latest turn is kept.
#pragma once
#include <chrono>
#include <string>

#include "knob_client.h"
#include "knob_learning.h"

// The learned controller's latest value and when it came; `turned` false while none came.
struct knob_turn {
    bool turned = false;
    int value = 0;
    std::chrono::steady_clock::time_point at{};
};

class knob {
public:
    // Opens the client with `remembered` as the learned controller (none: the first moved is
    // learned). "" or the reason it cannot be opened.
    std::string open(knob_controller remembered);
    void close() { client_.close(); }
    bool is_open() const { return client_.is_open(); }
    int poll_descriptor() const { return client_.poll_descriptor(); }

    // Reads what came: the learned controller's latest value, and the controller itself when
    // none was learned before.
    void take_events();

    knob_turn last_turn() const { return last_; }
    knob_controller learned() const { return learning_.learned(); }
    // True once after a controller was learned.
    bool take_learned();

private:
    knob_client client_;
    knob_learning learning_;
    knob_turn last_;
    bool learned_now_ = false;
};
