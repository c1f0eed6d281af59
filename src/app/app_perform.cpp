// SPDX-License-Identifier: GPL-3.0-or-later
// A performance: while the selection loops in preview, the angle comes from an input (the
// pointer's height over the strip, or the MIDI knob's value, whichever moved last), each block
// of the loop turned by the angle set when it is made; R again keeps one pass of what was heard
// as the drawn course, Esc drops it.
#include "commands.h"

#include <cmath>

#include "knob_input.h"
#include "last_moved_input.h"
#include "pointer_input.h"
#include "take_status.h"

namespace {

// The status line while performing, with the pointer alone and with a knob beside it.
constexpr const char *performing_text = "Performing: move the pointer up and down; R keeps the take, Esc drops it";
constexpr const char *performing_with_knob_text =
    "Performing: move the pointer up and down or turn the knob; R keeps the take, Esc drops it";

}  // namespace

// R: while previewing, starts a performance; during one, keeps its take.
void application::on_perform()
{
    if (performance_.on()) {
        keep_take();
        return;
    }
    if (!player_.previewing()) {
        dialog_.set_status("Nothing to perform: preview the selection first (P), then press R");
        return;
    }
    begin_performance();
}

// The pointer, and beside it the knob where there is one: the one moved last sets the angle.
std::unique_ptr<performance_input> application::performance_source()
{
    auto pointer = std::make_unique<pointer_input>(dialog_.row(row_view));
    if (!knob_.is_open())
        return pointer;
    std::vector<std::unique_ptr<performance_input>> sources;
    sources.push_back(std::move(pointer));
    sources.push_back(std::make_unique<knob_input>(knob_, choice_seen_.n));
    return std::make_unique<last_moved_input>(std::move(sources));
}

void application::begin_performance()
{
    performance_.input = performance_source();
    performance_.take.emplace(player_.asked().frames());
    performance_.degrees = NAN;  // the first look sets the angle
    player_.take_performed();    // nothing of an earlier take
    perform_step();
    dialog_.set_status(knob_.is_open() ? performing_with_knob_text : performing_text);
    pointer_hidden hidden;
    dialog_.draw({row_status});
}

// At each look while performing: the blocks made since the last look go into the take, and the
// angle the input gives now is the one the next block is turned by.
void application::perform_step()
{
    if (!performance_.on())
        return;
    for (const take_block &block : player_.take_performed())
        performance_.take->add(block);
    const double degrees = performance_degrees(performance_.input->read(), choice_seen_.n);
    if (degrees == performance_.degrees)
        return;
    performance_.degrees = degrees;
    preview_plan_ = performance_plan(degrees);
    player_.perform(preview_plan_, degrees);
}

// The preview's plan with the dialog's options and the angle held at `degrees` across the loop:
// a drawn course flat at that angle.
twist_plan application::performance_plan(double degrees) const
{
    twist_options opt = choice_seen_;
    opt.transition = twist_transition::drawn;
    opt.course.count = 2;
    opt.course.points[0] = {0.0, degrees};
    opt.course.points[1] = {1.0, degrees};
    return plan_twist(doc_.form(), doc_.data(), player_.asked(), opt, doc_.rate_hz());
}

// The pass the take keeps becomes the drawn course over the selection, and the loop goes on
// with it; a take of which nothing was heard keeps the course there was.
void application::keep_take()
{
    for (const take_block &block : player_.take_performed())
        performance_.take->add(block);
    const int64_t heard = player_.heard_index();
    const kept_take kept = performance_.take->keep(heard < 0 ? 0 : static_cast<uint64_t>(heard));
    performance_ = performance{};
    bool unfolded = false;
    if (kept.any) {
        view_.set_course(kept.course.course);
        unfolded = dialog_.choose_drawn_course();
    }
    choice_seen_ = chosen();
    view_.show_course(choice_seen_.transition == twist_transition::drawn, choice_seen_.n);
    preview_options_changed();
    dialog_.set_status(kept.any ? kept_take_text(kept, unfolded) : "Nothing kept: no block of the take was heard yet");
    pointer_hidden hidden;
    dialog_.draw({row_rotation_full, row_rotation_half, row_linear, row_smooth, row_drawn, row_status});
}

// Esc while performing: the loop goes on with the options and the course there were.
void application::drop_take()
{
    performance_ = performance{};
    preview_options_changed();
    dialog_.set_status("Dropped the take: the course is as it was");
    pointer_hidden hidden;
    dialog_.draw({row_status});
}
