// SPDX-License-Identifier: GPL-3.0-or-later
#include "knob.h"

std::string knob::open(knob_controller remembered)
{
    learning_ = knob_learning(remembered);
    last_ = knob_turn{};
    learned_now_ = false;
    return client_.open("Twirlix");
}

void knob::take_events()
{
    for (const controller_event &e : client_.poll()) {
        // Asked before drives(), which may learn the controller from this very event; asked
        // afterwards, a new one would already look known.
        const bool was_known = learning_.learned().known();
        if (!learning_.drives(e))
            continue;
        // Stays set through later events until take_learned() or open() clears it.
        learned_now_ = learned_now_ || !was_known;
        last_.turned = true;
        last_.value = e.value;
        last_.at = std::chrono::steady_clock::now();
    }
}

bool knob::take_learned()
{
    const bool learned = learned_now_;
    learned_now_ = false;
    return learned;
}
