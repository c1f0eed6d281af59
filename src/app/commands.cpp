// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands.h"

#include <cstdio>
#include <cstdlib>

#include "app_help.h"
#include "settings.h"
#include "typed_time.h"
#include "window_title.h"

namespace {

// The view's keys as the changes they make.
view_change view_change_of(int command)
{
    switch (command) {
    case key_zoom_in: return view_change::zoom_in;
    case key_zoom_out: return view_change::zoom_out;
    case key_fit_selection: return view_change::fit_selection;
    default: return view_change::whole;
    }
}

}  // namespace

// ---- opening, closing and the loop

void application::open(const std::string &device)
{
    // For tests that make the undo history's bound small: TWIRLIX_UNDO_BOUND_BYTES.
    if (const char *bound = std::getenv("TWIRLIX_UNDO_BOUND_BYTES")) {
        char *end = nullptr;
        const unsigned long long bytes = std::strtoull(bound, &end, 10);
        if (end != bound && *end == '\0')
            doc_.set_undo_bound(static_cast<size_t>(bytes));
    }
    const settings remembered = read_settings(settings_path());
    view_.set_peaks_view(remembered.peaks_view);
    player_.use_device(!device.empty() ? device : !remembered.device.empty() ? remembered.device : default_device_name);
    view_.create_picture();
    panel_.create();
    dialog_.meters().create();
    dialog_.fill(*this, view_, panel_.bitmap());
    install_command_keys();
    open_knob(remembered.knob);
}

void application::close()
{
    work_.discard();
    close_knob();
    remove_command_keys();
    player_.stop();  // the voice plays the sample's data: it goes first
    doc_.close();
    panel_.destroy();
    dialog_.meters().destroy();
}

void application::run()
{
    // While a point of the course is dragged, the preview follows it.
    twirlix::set_shaping([](void *ctx) { static_cast<application *>(ctx)->course_shaped(); }, this);
    for (;;) {
        const int command = dialog_.run();
        if (!carry_out(command))
            break;
        // A file selector or message box can leave marks on the window's white background,
        // which no row repaints: start the next drawing of the dialog from a clean window.
        if (command == row_load || command == row_save || command == row_help || command == row_about ||
            command == row_quit || command == key_typed_times || command == row_device ||
            command == key_write_course || command == key_read_course)
            clear_window();
    }
}

bool application::carry_out(int command)
{
    // Only these change the data or the journal; the others may go on while the frames of an
    // undo are written.
    if (command == row_load || command == row_save || command == row_twist || command == row_undo ||
        command == row_redo || command == key_redo || command == row_quit || command == key_add_marker)
        settle_journal();
    switch (command) {
    case row_view: on_press(); break;
    case key_typed_times: on_typed_times(); break;
    case key_select_all: on_select_all(); break;
    case key_peaks_view: on_peaks_view(); break;
    case row_play: on_play(); break;
    case row_load: on_load(); break;
    case row_save: on_save(); break;
    case row_help: show_help(); break;
    case row_about: show_about(); break;
    case row_twist: on_twist(); break;
    case row_undo: on_undo_or_redo(false); break;
    case row_redo:
    case key_redo: on_undo_or_redo(true); break;
    case row_quit: return !on_quit();
    case key_play_selection: on_play_selection(false); break;
    case key_loop_selection: on_play_selection(true); break;
    case row_preview:
    case key_preview: on_preview(); break;
    case key_headroom: on_headroom(); break;
    case row_device: on_choose_device(); break;
    case key_add_marker: on_add_marker(); break;
    case key_perform: on_perform(); break;
    case key_write_course: on_write_course(); break;
    case key_read_course: on_read_course(); break;
    case esc_result:
        if (performance_.on()) {
            drop_take();
        } else if (player_.previewing()) {
            stop_playing();
            dialog_.set_status("Stopped the preview");
        }
        break;
    case key_zoom_in:
    case key_zoom_out:
    case key_fit_selection:
    case key_whole_view: view_.change(view_change_of(command)); break;
    default: break;  // Esc, and rows that close nothing
    }
    return true;
}

// ---- what the open dialog asks for

// True while something plays: the play head, the position field and the stereo field follow it.
bool application::idle()
{
    if (twirlix::wheel_turned()) {
        // Zoomed or scrolled in place: the dialog stays open, so the next notch is not lost.
        view_.change(view_change::wheel);
        pointer_hidden hidden;
        view_.drop_head();  // drawn again where the voice is, by follow_playing
        dialog_.draw({row_view, row_overview, row_view_time, row_ruler});
    }
    if (player_.played_out()) {
        const frame_range played = player_.asked();
        const bool whole_rest = played.end == doc_.frames() && !player_.looping();
        stop_playing();
        dialog_.set_status(whole_rest ? "Played to the end" : "Played " + range_text(played));
        pointer_hidden hidden;
        dialog_.draw({row_view, row_play});  // the strip without the play head
        dialog_.draw_position();
        dialog_.draw({row_status, row_stereo_panel, row_meters});  // the selection's stereo field again, the meters at rest
    }
    take_choice();
    follow_knob();
    perform_step();
    const bool catching_up = follow_catching_up();
    return follow_playing() || catching_up;
}

void application::position_moved()
{
    if (!doc_.loaded())
        return;
    position_frame_ = play_start_frame(dialog_.position_columns(), doc_.frames());
    show_position();
    pointer_hidden hidden;
    dialog_.draw_position();
}

// ---- what the rows show

std::string application::range_text(frame_range r) const
{
    return format_time(r.first, doc_.rate_hz()) + " to " + format_time(r.end, doc_.rate_hz());
}

// The stereo field panel shows the selected frames, or the whole sample when none are selected.
void application::show_panel()
{
    frame_range frames = view_.selected();
    if (frames.frames() == 0)
        frames = {0, doc_.frames()};
    panel_.show(doc_.values(), frames, doc_.floats());
}

// The position field shows the time where "play" starts.
void application::show_position()
{
    if (doc_.loaded())
        std::sprintf(dialog_.texts.position, "%s          ", format_time(position_frame_, doc_.rate_hz()).c_str());
}

// The data changed or the selection moved: the strip and the stereo field show them anew.
void application::redraw_picture()
{
    view_.redraw();
    show_panel();
}

void application::show_unsaved()
{
    update_window_title(nullptr, doc_.unsaved());
}

// ---- the selection

void application::on_press()
{
    const strip_view::press_outcome pressed = view_.take_press();
    if (pressed.removed_marker >= 0)
        remove_marker(static_cast<std::size_t>(pressed.removed_marker));
    if (!pressed.on_marker)
        show_selection(pressed.columns);
    if (pressed.positioned) {
        // The slider goes to the column whose stretch holds the frame; play starts at the frame.
        position_frame_ = pressed.position_frame;
        dialog_.set_position_columns(column_at_frame(doc_.frames(), position_frame_));
        if (!player_.playing())
            show_position();  // while playing, the field counts what is heard
    }
}

// The selection changed: the fields show its columns and the stereo field its frames.
void application::show_selection(view_range columns)
{
    show_panel();
    std::sprintf(dialog_.texts.start, "%d          ", columns.start);
    std::sprintf(dialog_.texts.stop, "%d          ", columns.stop);
    // While previewing, a new selection is previewed in place of the old one.
    const frame_range selected = view_.selected();
    const frame_range previewed = player_.asked();
    if (player_.previewing() && selected.frames() > 0 &&
        (selected.first != previewed.first || selected.end != previewed.end))
        preview(selected);
}

// Asks for the selection's ends as times or frames until they make a selection, or the box is
// cancelled.
void application::on_typed_times()
{
    if (!doc_.loaded())
        return;
    char from[64] = "";
    char to[64] = "";
    // The box shows the selection's ends in time, which is rounded down to the millisecond: a
    // field left as it was keeps its end's frame exactly.
    const frame_range sel = view_.selected();
    std::string shown_from, shown_to;
    if (sel.frames() > 0) {
        shown_from = format_time(sel.first, doc_.rate_hz());
        shown_to = format_time(sel.end, doc_.rate_hz());
        std::snprintf(from, sizeof from, "%s", shown_from.c_str());
        std::snprintf(to, sizeof to, "%s", shown_to.c_str());
    }
    const auto as_typed = [](const char *typed, const std::string &shown, uint32_t frame) {
        return !shown.empty() && shown == typed ? std::to_string(frame) + "f" : std::string(typed);
    };
    std::string problem;
    bool focus_to = false;
    for (;;) {
        if (!ask_times(from, to, sizeof from, problem.c_str(), focus_to))
            return;
        const typed_range typed = parse_typed_range(as_typed(from, shown_from, sel.first), as_typed(to, shown_to, sel.end),
                                                    doc_.rate_hz(), doc_.frames());
        if (typed.ok) {
            show_selection(view_.select_frames(typed.frames));
            if (!player_.previewing())  // else the status line gives the preview's forecast
                dialog_.set_status("Selected " + range_text(typed.frames) + " (" +
                                   std::to_string(typed.frames.frames()) + " frames)");
            return;
        }
        problem = typed.why;
        focus_to = typed.to_refused;
    }
}

void application::on_select_all()
{
    if (!doc_.loaded())
        return;
    show_selection(view_.select_all());
    if (!player_.previewing())  // else the status line gives the preview's forecast
        dialog_.set_status("Selected the whole sample, " + range_text(view_.selected()));
}

// Switches the strip between the peaks view and the classic picture, and remembers the choice.
void application::on_peaks_view()
{
    const bool peaks = !view_.peaks_view();
    view_.set_peaks_view(peaks);
    view_.redraw();
    settings s = read_settings(settings_path());  // the rest as it was
    s.peaks_view = peaks;
    const std::string failure = write_settings(settings_path(), s);
    std::string text = peaks ? "Peaks view: each column shows the range and loudness of its frames (W: classic)"
                             : "Classic view: one frame a column (W: peaks)";
    if (!failure.empty())
        text += " - not remembered: " + failure;
    dialog_.set_status(text);
}
