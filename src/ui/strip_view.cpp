// SPDX-License-Identifier: GPL-3.0-or-later
#include "strip_view.h"

#include <cstdio>
#include <string>
#include <vector>

#include "peaks_picture.h"
#include "picture.h"

namespace {

bool same_frames(frame_range a, frame_range b)
{
    return a.first == b.first && a.end == b.end;
}

}  // namespace

// Has to run before a redraw with a sample loaded, which draws into this bitmap.
void strip_view::create_picture()
{
    twirlix::make_picture(view_columns, 100);
    draw_picture(twirlix::bmp, nullptr, 0);
}

// Worked out from the view itself rather than kept as a flag, so a zoom back out to the whole
// sample counts as not zoomed.
bool strip_view::zoomed_in() const
{
    return doc_.loaded() && !same_frames(view_, whole_view(doc_.frames()));
}

// While no sample is loaded selection_ may still hold old frames; going through here gives the
// others an empty range instead.
frame_range strip_view::selected() const
{
    return doc_.loaded() ? selection_ : frame_range{};
}

// The band's columns in the current view: the dragged ones in the view they were dragged in,
// else where the selected frames begin and end.
view_range strip_view::band_columns() const
{
    // Turning columns into frames and back need not give the same columns, so the band keeps the
    // dragged ones while the view is that of the drag.
    if (same_frames(view_, dragged_view_))
        return dragged_;
    return {view_boundary_column(view_, selection_.first), view_boundary_column(view_, selection_.end)};
}

// The words of the first form add 9 characters to the two times, those of the second 4. Two times
// of 10 characters make 29, too long for 27, then 24, which fits. The last form is returned
// whatever its length.
std::string selection_ends_line(uint64_t first, uint64_t end, int rate_hz)
{
    const std::string from = format_time(first, rate_hz), to = format_time(end, rate_hz);
    const std::string whole = "from " + from + " to " + to;
    if (whole.size() <= time_text_chars)
        return whole;
    const std::string shorter = from + " to " + to;
    return shorter.size() <= time_text_chars ? shorter : from + "-" + to;
}

void strip_view::write_texts()
{
    // Emptied first, so that the early returns below leave no text of an earlier view or
    // selection.
    view_text_[0] = selection_length_text_[0] = selection_ends_text_[0] = '\0';
    if (!doc_.loaded())
        return;
    const int rate = doc_.rate_hz();
    if (zoomed_in())
        std::snprintf(view_text_, sizeof view_text_, "view %s-%s", format_time(view_.first, rate).c_str(),
                      format_time(view_.end, rate).c_str());
    const frame_range sel = selected();
    if (sel.frames() == 0)
        return;
    std::snprintf(selection_length_text_, sizeof selection_length_text_, "selected %s",
                  format_time(sel.frames(), rate).c_str());
    std::snprintf(selection_ends_text_, sizeof selection_ends_text_, "%s",
                  selection_ends_line(sel.first, sel.end, rate).c_str());
}

// Plan and range are copied, so a zoom or scroll during the preview redraws it in the new view.
void strip_view::show_preview(const twist_plan &plan, frame_range range)
{
    previewing_ = true;
    preview_plan_ = plan;
    preview_range_ = range;
    redraw();
}

void strip_view::clear_preview()
{
    previewing_ = false;
    redraw();
}

// Remakes the bitmap and what the strip is told from view_, selection_ and the preview fields, so
// callers set those first. twirlix::draw later copies the result to the screen.
void strip_view::redraw()
{
    if (doc_.loaded()) {
        if (previewing_ && peaks_)
            draw_preview_peaks_picture(twirlix::bmp, doc_.values(), doc_.peaks(), view_, doc_.floats(), preview_range_,
                                       preview_plan_);
        else if (previewing_)
            draw_preview_picture(twirlix::bmp, doc_.form(), doc_.data(), view_, preview_range_, preview_plan_);
        else if (peaks_)
            draw_peaks_picture(twirlix::bmp, doc_.values(), doc_.peaks(), view_, doc_.floats());
        else
            draw_picture(twirlix::bmp, doc_.form(), doc_.data(), view_);
        // Without a sample this is not reached, and the band stays on the columns of the last
        // press.
        const view_range band = band_columns();
        twirlix::select(band.start, band.stop);
    }
    place_course();
    show_markers();
    write_texts();
}

void strip_view::show_markers()
{
    std::vector<strip_marker> shown;
    const std::vector<cue_marker> &cues = doc_.meta().cues;
    // The index k goes along as the marker's cue: if only cues 3 and 4 are in view, the first
    // marker shown carries 3, which take_press uses to find it in the document. Without a sample
    // the loop does not run and the strip gets an empty list.
    for (std::size_t k = 0; doc_.loaded() && k < cues.size(); ++k) {
        const uint32_t frame = marker_frame(cues[k]);
        if (frame >= view_.first && frame < view_.end)
            shown.push_back({view_column_at(view_, frame), marker_label(cues[k]), k});
    }
    twirlix::show_markers(std::move(shown));
}

void strip_view::show_course(bool drawn, int n)
{
    course_drawn_ = drawn;
    twirlix::set_course_rotations(n);
    place_course();
}

void strip_view::set_course(const twist_course &points)
{
    // Noted before the points are set, so that the next place_course sees no new selection and
    // does not straighten them. The selection must therefore be chosen before this call.
    course_selection_ = selected();
    twirlix::set_course(points);
}

// The course over the selection where the view shows it now; a new selection starts it anew.
void strip_view::place_course()
{
    const frame_range sel = selected();
    // Compared in frames, not columns, so zooming and scrolling keep the shaped course.
    if (!same_frames(sel, course_selection_)) {
        twirlix::straighten_course();
        course_selection_ = sel;
    }
    twirlix::show_course(course_drawn_ && sel.frames() > 0);
    if (!doc_.loaded() || view_.frames() == 0)
        return;
    // The ends may lie outside the strip: with 7000 frames from 1000 in view over 700 columns, a
    // selection of 500 to 3000 runs from column -50 to 200. The sums are in double because
    // unsigned ones would wrap below zero.
    const double columns_per_frame = static_cast<double>(view_columns) / static_cast<double>(view_.frames());
    twirlix::place_course((static_cast<double>(sel.first) - view_.first) * columns_per_frame,
                          (static_cast<double>(sel.end) - view_.first) * columns_per_frame);
}

void strip_view::show_loaded()
{
    // Done outright, since the new selection may have the same frames as the old one, which
    // place_course would take for no change.
    twirlix::straighten_course();
    view_ = whole_view(doc_.frames());
    // The old columns now count as dragged in the new whole view, so the band stays where it was.
    dragged_view_ = view_;
    selection_ = view_selection(view_, dragged_.start, dragged_.stop);
    redraw();
}

// Gestures that keep the selection or set it by frames return from the switch; a drag and a click
// leave it and share the code below.
strip_view::press_outcome strip_view::take_press()
{
    const twirlix::strip_gesture g = twirlix::last_gesture();
    if (!doc_.loaded()) {
        // Columns dragged before a load are remembered, and show_loaded turns them into frames.
        dragged_ = {twirlix::start, twirlix::stop};
        dragged_view_ = view_;
        return {dragged_, false, 0};
    }
    using kind = twirlix::gesture_kind;
    const uint32_t at = even_frame(view_frame_at(view_, g.column));
    const frame_range sel = selected();
    switch (g.kind) {
    case kind::drag:
    case kind::click:
        break;
    case kind::course:
        return {band_columns(), false, 0};
    case kind::marker_click:
        // The index is checked against the list as it is now; past its end the press still counts
        // as on a marker but positions nothing.
        if (g.marker < doc_.meta().cues.size())
            return {band_columns(), true, marker_frame(doc_.meta().cues[g.marker]), true};
        return {band_columns(), false, 0, true};
    // Only reports the index; the document is const here, so the caller has to remove the cue.
    case kind::marker_remove:
        return {band_columns(), false, 0, true, static_cast<int>(g.marker)};
    case kind::move_first:
    case kind::move_end: {
        // The ends are put in order when one is dragged across the other: with 1000 to 4000
        // selected, the first end dropped at 6000 gives 4000 to 6000.
        const uint32_t kept = g.kind == kind::move_first ? sel.end : sel.first;
        return {select_exactly({at < kept ? at : kept, at < kept ? kept : at}), false, 0};
    }
    case kind::shift_click: {
        // The nearer end moves; past an end, that end; an empty selection grows from where it is.
        const bool move_first = at < sel.first || (at < sel.end && at - sel.first < sel.end - at);
        // With 1000 to 2000 selected, a press at 1400 gives 1400 to 2000; at 1500, equally near
        // both, the end moves and 1000 to 1500 remains.
        return {select_exactly(move_first ? frame_range{at, sel.end} : frame_range{sel.first, at}), false, 0};
    }
    }
    dragged_ = {twirlix::start, twirlix::stop};
    dragged_view_ = view_;
    selection_ = view_selection(view_, dragged_.start, dragged_.stop);
    redraw();
    const bool click = g.kind == kind::click;
    // The play position is the frame under the column, not rounded to even as the selection's ends
    // are.
    return {dragged_, click, click ? view_frame_at(view_, g.column) : 0};
}

// Takes the frames as given, without rounding or checking them, and measures the band in view_,
// which must be set before.
view_range strip_view::select_exactly(frame_range frames)
{
    // The band on the columns where the frames begin and end in this view; in other views
    // band_columns finds them again from the frames.
    selection_ = frames;
    dragged_ = {view_boundary_column(view_, frames.first), view_boundary_column(view_, frames.end)};
    dragged_view_ = view_;
    redraw();
    return dragged_;
}

view_range strip_view::select_frames(frame_range frames)
{
    if (!doc_.loaded())
        return {};
    view_ = fit_view(frames, doc_.frames());
    return select_exactly(frames);
}

view_range strip_view::select_all()
{
    if (!doc_.loaded())
        return {};
    // The sample may have an odd number of frames, while a selection's end must be even.
    return select_exactly({0, even_frame(doc_.frames())});
}

// The frame a zoom key keeps in place: the selection's middle, or the view's when nothing is
// selected.
uint32_t strip_view::zoom_centre() const
{
    const frame_range sel = selected();
    if (sel.frames() == 0)
        return view_frame_at(view_, view_columns / 2);
    // Added in 64 bits, as two large 32-bit frame numbers could overflow before the halving.
    return static_cast<uint32_t>((uint64_t{sel.first} + sel.end) / 2);
}

bool strip_view::change(view_change what)
{
    twirlix::wheel_turn turn;
    // Taken before the check for a sample, so that a turn made without one is not applied after a
    // load.
    if (what == view_change::wheel)
        turn = twirlix::take_wheel();  // taken: the strip notes the next turn afresh
    if (!doc_.loaded())
        return what == view_change::wheel;
    const uint32_t len = doc_.frames();
    frame_range view = view_;
    switch (what) {
    case view_change::zoom_in:
    case view_change::zoom_out:
        view = zoom_view(view, len, zoom_centre(), view_columns / 2, what == view_change::zoom_in);
        break;
    case view_change::fit_selection:
        // With nothing selected the view stays as it is, though the call still redraws and returns
        // true.
        if (selected().frames() > 0)
            view = fit_view(selected(), len);
        break;
    case view_change::whole:
        view = whole_view(len);
        break;
    case view_change::wheel:
        if (!turn.zoom) {
            view = scroll_view(view, len, -turn.notches);  // the wheel turned up: towards the start
            break;
        }
        // One zoom step a notch, each finding the frame under the pointer in the view the last
        // step left.
        for (int i = 0; i < (turn.notches < 0 ? -turn.notches : turn.notches); ++i)
            view = zoom_view(view, len, view_frame_at(view, turn.column), turn.column, turn.notches > 0);
        break;
    }
    view_ = view;
    redraw();
    return true;
}

bool strip_view::follow(uint32_t frame)
{
    if (!doc_.loaded() || (frame >= view_.first && frame < view_.end))
        return false;
    // Played on past the end: the next page, where the last one ended; else from the frame.
    const uint64_t width = view_.frames();
    // With 0 to 7000 in view, frame 7100 turns to the page from 7000, while 20000 is more than a
    // page on and the view starts there. The first test keeps the subtraction from wrapping.
    const bool next_page = frame >= view_.end && frame - view_.end < width;
    view_ = view_from(next_page ? view_.end : frame, width, doc_.frames());
    redraw();
    // The head's column belongs to the old view; kept, it would be drawn at the wrong place with
    // the strip.
    drop_head();
    return true;
}

void strip_view::move_head(const DIALOG &strip, uint32_t frame)
{
    twirlix::move_head(&strip, view_column_at(view_, frame));
}

void strip_view::drop_head()
{
    twirlix::drop_head();
}

int overview_proc(int msg, DIALOG *d, int)
{
    if (msg != MSG_DRAW)
        return D_O_K;
    const strip_view &view = *static_cast<const strip_view *>(d->dp3);
    const int right = d->x + d->w - 1;
    const int bottom = d->y + d->h - 1;
    // Filling with the background wipes the band left from a zoomed view. This branch also takes
    // the case of no sample, so below there is one.
    if (!view.zoomed_in()) {
        rectfill(gui_get_screen(), d->x, d->y, right, bottom, d->bg);
        return D_O_K;
    }
    // The whole sample across the strip's columns, the part in view marked on it.
    const frame_range shown = view.view();
    const uint32_t len = view.whole_frames();
    const int first_col = column_at_frame(len, shown.first, d->w);
    // The view's end is one past its last frame, hence the - 1.
    const int last_col = column_at_frame(len, shown.end - 1, d->w);
    rectfill(gui_get_screen(), d->x, d->y, right, bottom, makecol(220, 220, 220));
    rectfill(gui_get_screen(), d->x + first_col, d->y + 1, d->x + last_col, bottom - 1, makecol(128, 128, 190));
    return D_O_K;
}

int time_text_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_DRAW)
        rectfill(gui_get_screen(), d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
    // Rows with d1 zero pass the double click on to the library's text procedure like other
    // messages.
    if (msg == MSG_DCLICK && d->d1 != 0)
        return D_CLOSE;
    return d_text_proc(msg, d, c);
}
