// SPDX-License-Identifier: GPL-3.0-or-later
#include "last_moved_input.h"

#include <utility>

last_moved_input::last_moved_input(std::vector<std::unique_ptr<performance_input>> sources)
    : sources_(std::move(sources)), seen_(sources_.size())
{
}

performance_reading last_moved_input::read()
{
    if (sources_.empty())
        return performance_reading{};
    for (std::size_t i = 0; i < sources_.size(); ++i) {
        const performance_reading now = sources_[i]->read();
        const performance_reading &before = seen_[i];
        const bool moved = now.what != before.what || now.value != before.value;
        // At the first look nothing has moved yet: each source's reading is where it stands.
        if (looked_ && moved && now.what != performance_reading::kind::none)
            current_ = i;
        seen_[i] = now;
    }
    looked_ = true;
    return seen_[current_];
}
