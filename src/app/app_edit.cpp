// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include "wav_messages.h"

void application::on_twist()
{
    if (!doc_.loaded())
        return;
    // While previewing, what is heard is applied: the previewed range with its options (while
    // performing, its take kept as the course first).
    if (performance_.on())
        keep_take();
    const bool previewed = player_.previewing();
    const frame_range range = previewed ? player_.asked() : view_.selected();
    const twist_options options = previewed ? preview_plan_.opt : chosen();
    if (range.frames() == 0) {
        dialog_.set_status(doc_.frames() == 0 ? "Nothing to twist: the sample is empty"
                                              : "Nothing to twist: drag across the strip to select a range");
        return;
    }
    if (previewed)
        stop_playing();
    const uint64_t from = doc_.version();
    journal_op op;
    op.kind = journal_op::twist;
    op.range = range;
    op.options = options;
    const document::twist_outcome done = doc_.twist(range, options);
    const std::string unjournaled = journal_change(op, from);
    redraw_picture();
    const uint64_t dropped = doc_.take_dropped_steps();
    std::string text = "Twisted " + range_text(range) + ": " + wav_messages::clipped_values_text(done.clipped);
    if (dropped > 0)
        text = wav_messages::undo_dropped_text(dropped) + " (" + wav_messages::clipped_values_text(done.clipped) + ")";
    if (options.fit)
        text += ", gain " + wav_messages::gain_text(done.gain);
    if (!done.undoable)
        text += " (" + done.why_not + ")";
    dialog_.set_status(text + unjournaled);
    show_unsaved();
}

void application::on_undo_or_redo(bool redo)
{
    if (player_.previewing())
        stop_playing();  // the preview twists the data as they were
    frame_range changed{};
    const uint64_t from = doc_.version();
    if (!(redo ? doc_.redo(changed) : doc_.undo(changed))) {
        const std::string &failure = doc_.undo_failure();
        if (!failure.empty())
            dialog_.set_status((redo ? "Cannot redo: " : "Cannot undo: ") + failure);
        else
            dialog_.set_status(redo ? "Nothing to redo" : "Nothing to undo");
        return;
    }
    journal_op op;
    op.kind = redo ? journal_op::redo : journal_op::undo;
    op.range = changed;
    const std::string unjournaled = journal_change(op, from);
    redraw_picture();
    const std::string text = (redo ? "Redid the twist of " : "Undid the twist of ") + range_text(changed);
    if (work_.catching_up())
        catching_up_status_ = text;
    dialog_.set_status(text + unjournaled);
    show_unsaved();
}

namespace {

// A marker added or removed, as the journal writes it.
journal_op marker_op(journal_op::kind_t kind, const cue_marker &cue)
{
    journal_op op;
    op.kind = kind;
    op.marker_frame = marker_frame(cue);
    op.marker_label = marker_label(cue);
    return op;
}

}  // namespace

// M: a marker at the play position (the frame being heard while something plays). The window's
// title says the document is unsaved, and the journal keeps the marker for a recovery; undo does
// not take the marker back.
void application::on_add_marker()
{
    if (!doc_.loaded())
        return;
    const int64_t heard = player_.frame();
    const uint32_t frame = heard >= 0 ? static_cast<uint32_t>(heard) : position_frame_;
    const marker_added m = doc_.add_marker(frame);
    const std::string label = marker_label(doc_.meta().cues[m.index]);
    const std::string at = format_time(frame, doc_.rate_hz());
    if (!m.added) {
        dialog_.set_status("Marker " + label + " is already at " + at);
        return;
    }
    const std::string unjournaled =
        journal_change(marker_op(journal_op::mark, doc_.meta().cues[m.index]), doc_.version());
    view_.show_markers();
    dialog_.set_status("Added marker " + label + " at " + at + unjournaled);
    show_unsaved();
}

// A right click on a marker's label: the marker goes.
void application::remove_marker(std::size_t index)
{
    if (index >= doc_.meta().cues.size())
        return;
    settle_journal();  // the journal's next line follows the frames being written
    const cue_marker cue = doc_.meta().cues[index];
    doc_.remove_marker(index);
    const std::string unjournaled = journal_change(marker_op(journal_op::unmark, cue), doc_.version());
    view_.show_markers();
    dialog_.set_status("Removed marker " + marker_label(cue) + " at " + format_time(marker_frame(cue), doc_.rate_hz()) +
                       unjournaled);
    show_unsaved();
}
