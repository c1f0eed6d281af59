// SPDX-License-Identifier: GPL-3.0-or-later
// The MIDI knob: its client opened with the program, what it sent read whenever it sent
// something (the window's wait watches its descriptor), and the controller it learned
// remembered in the settings.
#include "commands.h"
#include "input_wait.h"
#include "settings.h"

void application::open_knob(knob_controller remembered)
{
    const std::string failure = knob_.open(remembered);
    if (failure.empty())
        input_wait::watch_descriptor(
            knob_.poll_descriptor(), [](void *k) { static_cast<knob *>(k)->take_events(); }, &knob_);
    // Said to one who has used a knob before: a first start on a machine without a sequencer
    // stays quiet.
    if (remembered.known())
        dialog_.set_status(failure.empty() ? "knob: " + controller_text(remembered) : "no knob: " + failure);
}

void application::close_knob()
{
    input_wait::watch_descriptor(-1, nullptr, nullptr);
    knob_.close();
}

// Once a controller was learned: remembers it, and the status line names it.
void application::follow_knob()
{
    if (!knob_.take_learned())
        return;
    settings s = read_settings(settings_path());
    s.knob = knob_.learned();
    const std::string failure = write_settings(settings_path(), s);
    std::string text = "knob: " + controller_text(s.knob);
    if (!failure.empty())
        text += " - not remembered: " + failure;
    else if (performance_.on())
        text += " - performing: R keeps the take, Esc drops it";
    dialog_.set_status(text);
    pointer_hidden hidden;
    dialog_.draw({row_status});
}
