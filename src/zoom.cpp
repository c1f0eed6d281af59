#include "zoom.h"

#include <cstdio>
#include <string>
#include <utility>

#include "picture.h"
#include "twirlix.h"

namespace {

bool same_frames(frame_range a, frame_range b)
{
    return a.first == b.first && a.end == b.end;
}

bool zoomed_in(const app_state &app)
{
    return app.snd && !same_frames(app.view, whole_view(frames_of(app.snd)));
}

// The band's columns in the current view: the dragged ones in the view they were dragged in,
// else where the selected frames begin and end.
view_range band_columns(const app_state &app)
{
    if (same_frames(app.view, app.dragged_view))
        return app.dragged;
    return {view_boundary_column(app.view, app.selection.first), view_boundary_column(app.view, app.selection.end)};
}

void write_texts(app_state &app)
{
    app.view_text[0] = app.selection_length_text[0] = app.selection_ends_text[0] = '\0';
    if (!app.snd)
        return;
    const int rate = app.snd->freq;
    if (zoomed_in(app))
        std::snprintf(app.view_text, sizeof app.view_text, "view %s-%s", format_time(app.view.first, rate).c_str(),
                      format_time(app.view.end, rate).c_str());
    const frame_range sel = selected_frames(app);
    if (sel.frames() == 0)
        return;
    std::snprintf(app.selection_length_text, sizeof app.selection_length_text, "selected %s",
                  format_time(sel.frames(), rate).c_str());
    std::snprintf(app.selection_ends_text, sizeof app.selection_ends_text, "from %s to %s",
                  format_time(sel.first, rate).c_str(), format_time(sel.end, rate).c_str());
}

// The frame a zoom key keeps in place: the selection's middle, or the view's when nothing is
// selected.
uint32_t zoom_centre(const app_state &app)
{
    const frame_range sel = selected_frames(app);
    if (sel.frames() == 0)
        return view_frame_at(app.view, view_columns / 2);
    return static_cast<uint32_t>((uint64_t{sel.first} + sel.end) / 2);
}

}  // namespace

void refresh_view(app_state &app)
{
    if (app.snd) {
        const uint16_t *values = static_cast<const uint16_t *>(app.snd->data);
        draw_picture(twirlix::bmp, values + 2 * uint64_t{app.view.first}, app.view.frames());
        const view_range band = band_columns(app);
        twirlix::start = band.start;
        twirlix::stop = band.stop;
    }
    write_texts(app);
}

void on_view_command(app_state &app, int command)
{
    twirlix::wheel_turn turn;
    if (command == key_wheel)
        std::swap(turn, twirlix::wheel);  // taken: the strip notes the next turn afresh
    if (!app.snd)
        return;
    const uint32_t len = frames_of(app.snd);
    frame_range view = app.view;
    switch (command) {
    case key_zoom_in:
    case key_zoom_out:
        view = zoom_view(view, len, zoom_centre(app), view_columns / 2, command == key_zoom_in);
        break;
    case key_fit_selection:
        if (selected_frames(app).frames() > 0)
            view = fit_view(selected_frames(app), len);
        break;
    case key_whole_view:
        view = whole_view(len);
        break;
    case key_wheel:
        if (!turn.zoom) {
            view = scroll_view(view, len, -turn.notches);  // the wheel turned up: towards the start
            break;
        }
        for (int i = 0; i < (turn.notches < 0 ? -turn.notches : turn.notches); ++i)
            view = zoom_view(view, len, view_frame_at(view, turn.column), turn.column, turn.notches > 0);
        break;
    default:
        return;
    }
    app.view = view;
    refresh_view(app);
}

bool follow_frame(app_state &app, uint32_t frame)
{
    if (!app.snd || (frame >= app.view.first && frame < app.view.end))
        return false;
    // Played on past the end: the next page, where the last one ended; else from the frame.
    const uint64_t width = app.view.frames();
    const bool next_page = frame >= app.view.end && frame - app.view.end < width;
    app.view = view_from(next_page ? app.view.end : frame, width, frames_of(app.snd));
    refresh_view(app);
    return true;
}

int overview_proc(int msg, DIALOG *d, int)
{
    if (msg != MSG_DRAW)
        return D_O_K;
    const app_state &app = *static_cast<const app_state *>(d->dp3);
    const int right = d->x + d->w - 1;
    const int bottom = d->y + d->h - 1;
    if (!zoomed_in(app)) {
        rectfill(screen, d->x, d->y, right, bottom, d->bg);
        return D_O_K;
    }
    // The whole sample across the strip's columns, the part in view marked on it.
    const uint32_t len = frames_of(app.snd);
    const int first_col = column_at_frame(len, app.view.first, d->w);
    const int last_col = column_at_frame(len, app.view.end - 1, d->w);
    rectfill(screen, d->x, d->y, right, bottom, makecol(220, 220, 220));
    rectfill(screen, d->x + first_col, d->y + 1, d->x + last_col, bottom - 1, makecol(128, 128, 190));
    return D_O_K;
}

int time_text_proc(int msg, DIALOG *d, int c)
{
    if (msg == MSG_DRAW)
        rectfill(screen, d->x, d->y, d->x + d->w - 1, d->y + d->h - 1, d->bg);
    return d_text_proc(msg, d, c);
}
