// SPDX-License-Identifier: GPL-3.0-or-later
#include "twirlix.h"

#include "band.h"
#include "effect.h"

#include <cmath>
#include <utility>

BITMAP *twirlix::bmp = nullptr;
int twirlix::start = 0;
int twirlix::stop = 0;
int twirlix::head = -1;
twirlix::wheel_turn twirlix::wheel;
twirlix::strip_gesture twirlix::gesture;
bool twirlix::course_shown = false;
course_lane twirlix::lane;
twist_course twirlix::course;
void (*twirlix::shaping)(void *) = nullptr;
void *twirlix::shaping_ctx = nullptr;
std::vector<strip_marker> twirlix::markers;

namespace {

// The band over screen columns left..right of the view, as draw_band draws it, clipped to the
// view's own columns so that no pixel outside the picture is ever blended (the blit cannot
// restore it); `whole` when the band covers every column of the view.
void draw_band(const DIALOG *d, int left_x, int right_x, bool whole)
{
    draw_band(gui_get_screen(), twirlix::bmp, d->x, d->y, left_x - d->x, right_x - d->x, whole);
}

// Whether the band over screen columns left..right covers the whole view.
bool band_is_whole(const DIALOG *d, int left_x, int right_x)
{
    return band_covers_view(left_x - d->x, right_x - d->x, d->w);
}

// The play head: a black line over the whole height of the strip at view column `column`.
void draw_head(const DIALOG *d, int column)
{
    if (column >= 0 && column < d->w)
        vline(gui_get_screen(), d->x + column, d->y, d->y + d->h - 1, makecol(0, 0, 0));
}

// How near the pointer must be to a point or the line to take it, in pixels.
constexpr int course_reach = 4;

}  // namespace

// ---- what the view and the command loop tell the strip, and take from it

void twirlix::make_picture(int columns, int rows)
{
    bmp = create_bitmap(columns, rows);
}

void twirlix::select(int start_column, int stop_column)
{
    start = start_column;
    stop = stop_column;
}

void twirlix::drop_head()
{
    head = -1;
}

void twirlix::show_markers(std::vector<strip_marker> shown)
{
    markers = std::move(shown);
}

twirlix::wheel_turn twirlix::take_wheel()
{
    const wheel_turn turn = wheel;
    wheel = wheel_turn{};
    return turn;
}

void twirlix::show_course(bool shown)
{
    course_shown = shown;
}

void twirlix::set_course_rotations(int n)
{
    lane.n = n;
}

void twirlix::place_course(double first_x, double end_x)
{
    lane.first_x = first_x;
    lane.end_x = end_x;
    lane.height = bmp ? bmp->h : 100;
}

void twirlix::straighten_course()
{
    course.count = 0;
}

void twirlix::set_course(const twist_course &points)
{
    course = points;
}

void twirlix::set_shaping(void (*fn)(void *ctx), void *ctx)
{
    shaping = fn;
    shaping_ctx = ctx;
}

// ---- drawing the strip

void twirlix::draw_course(const DIALOG *d, int left_x, int right_x)
{
    if (!course_shown)
        return;
    BITMAP *screen_bmp = gui_get_screen();
    const int colour = makecol(200, 0, 0);
    int clip_left, clip_top, clip_right, clip_bottom;
    get_clip_rect(screen_bmp, &clip_left, &clip_top, &clip_right, &clip_bottom);
    set_clip_rect(screen_bmp, left_x < d->x ? d->x : left_x, d->y,
                  right_x > d->x + d->w - 1 ? d->x + d->w - 1 : right_x, d->y + d->h - 1);
    const twist_course points = course_points(course, lane.n);
    auto px = [&](int k) { return d->x + static_cast<int>(std::lround(lane.x_of(points.points[k].progress))); };
    auto py = [&](int k) { return d->y + static_cast<int>(std::lround(lane.y_of(points.points[k].degrees))); };
    for (int k = 0; k + 1 < points.count; ++k)
        line(screen_bmp, px(k), py(k), px(k + 1), py(k + 1), colour);
    for (int k = 0; k < points.count; ++k)
        rect(screen_bmp, px(k) - 2, py(k) - 2, px(k) + 2, py(k) + 2, colour);
    set_clip_rect(screen_bmp, clip_left, clip_top, clip_right, clip_bottom);
}

void twirlix::draw_strip(const DIALOG *d, int band_left_x, int band_right_x)
{
    blit(bmp, gui_get_screen(), 0, 0, d->x, d->y, d->w, d->h);
    draw_band(d, band_left_x, band_right_x, band_is_whole(d, band_left_x, band_right_x));
    draw_course(d, d->x, d->x + d->w - 1);
    draw_markers(gui_get_screen(), d->x, d->y, d->w, d->h, markers, d->x, d->x + d->w - 1);
}

void twirlix::move_head(const DIALOG *d, int column)
{
    if (column == head)
        return;
    if (head >= 0 && head < d->w) {
        // The column as the strip draws it: picture, then the band where it covers the column.
        blit(bmp, gui_get_screen(), head, 0, d->x + head, d->y, 1, d->h);
        if (head >= start && head <= stop)
            draw_band(d, d->x + head, d->x + head, band_covers_view(start, stop, d->w));
        draw_course(d, d->x + head, d->x + head);
        draw_markers(gui_get_screen(), d->x, d->y, d->w, d->h, markers, d->x + head, d->x + head);
    }
    head = column;
    draw_head(d, head);
}

// ---- what a press and the wheel do

bool twirlix::shape_course(DIALOG *d, int x, int y)
{
    const bool right_button = (gui_mouse_b() & 2) != 0;
    int k = course_point_near(course, lane, x, y, course_reach);
    if (right_button) {
        if (k < 0)
            return false;
        if (course.count == 0)
            course = course_points(course, lane.n);
        course_remove(course, k);
    } else if (k >= 0) {
        if (course.count == 0)
            course = course_points(course, lane.n);
    } else if (course_line_near(course, lane, x, y, course_reach)) {
        k = course_add(course, lane.n, lane.progress_at(x), lane.degrees_at(y));
        if (k < 0)
            return false;
    } else {
        return false;
    }
    scare_mouse();
    draw_strip(d, d->x + start, d->x + stop);
    unscare_mouse();
    int last_x = x, last_y = y;
    while (gui_mouse_b()) {
        const int x_now = gui_mouse_x() - d->x, y_now = gui_mouse_y() - d->y;
        if (right_button || (x_now == last_x && y_now == last_y)) {
            rest(1);
            continue;
        }
        last_x = x_now;
        last_y = y_now;
        course_move(course, k, lane.progress_at(x_now), lane.degrees_at(y_now));
        scare_mouse();
        draw_strip(d, d->x + start, d->x + stop);
        unscare_mouse();
        if (shaping)
            shaping(shaping_ctx);
    }
    gesture = {gesture_kind::course, start};
    return true;
}

view_range range_from_drag(int anchor_x, int release_x, int view_x, int view_w)
{
    int minxx = anchor_x < release_x ? anchor_x : release_x;
    int maxx = anchor_x < release_x ? release_x : anchor_x;
    auto clamp = [&](int v) { return v < view_x ? view_x : (v > view_x + view_w ? view_x + view_w : v); };
    return {clamp(minxx) - view_x, clamp(maxx) - view_x};
}

int twirlix::drag_band(const DIALOG *d, int anchor_x, int pressed_x, bool &moved)
{
    int max = pressed_x;  // the moving end, as last seen while the button was down
    moved = false;
    for (;;) {
        // The position first, then the button: a position read before the button was seen
        // still down was taken while it was held, so a motion the library records just
        // after the release never becomes the range's end.
        const int x_now = gui_mouse_x();
        if (!gui_mouse_b())
            break;
        if (x_now == max)
            continue;  // nothing to redraw until the pointer reaches another column
        max = x_now;
        moved = true;
        const int minxx = anchor_x < max ? anchor_x : max;
        const int maxx = anchor_x < max ? max : anchor_x;
        if (minxx < d->x || maxx > d->x + d->w)
            continue;  // frames are drawn only while both ends lie within the view
        // The pointer is off the screen while the strip is drawn under it, as the library
        // wants: drawn over, it would leave its own pixels behind where it was.
        scare_mouse();
        drawing_mode(DRAW_MODE_SOLID, nullptr, 0, 0);
        blit(bmp, gui_get_screen(), 0, 0, d->x, d->y, d->w, d->h);
        draw_band(d, minxx, maxx, band_is_whole(d, minxx, maxx));
        draw_markers(gui_get_screen(), d->x, d->y, d->w, d->h, markers, d->x, d->x + d->w - 1);
        unscare_mouse();
    }
    return max;
}

bool twirlix::press_marker(int x, int y)
{
    const int k = marker_at(markers, x, y);
    if (k < 0)
        return false;
    const bool right_button = (gui_mouse_b() & 2) != 0;
    while (gui_mouse_b())
        rest(1);
    const strip_marker &m = markers[static_cast<std::size_t>(k)];
    gesture = {right_button ? gesture_kind::marker_remove : gesture_kind::marker_click, m.column, m.cue};
    return true;
}

int twirlix::press(DIALOG *d)
{
    // The pointer and the buttons as the dialog sees them: on a window drawn larger, the
    // position in the window's own pixels, and each look at the buttons shows what was drawn.
    const int pressed_x = gui_mouse_x();
    const int pressed = pressed_x - d->x;
    if (press_marker(pressed, gui_mouse_y() - d->y))
        return D_CLOSE;
    if (course_shown && !(key_shifts & KB_SHIFT_FLAG) && shape_course(d, pressed, gui_mouse_y() - d->y))
        return D_CLOSE;
    if (key_shifts & KB_SHIFT_FLAG) {
        while (gui_mouse_b())
            rest(1);
        gesture = {gesture_kind::shift_click, pressed < 0 ? 0 : (pressed > d->w ? d->w : pressed)};
        return D_CLOSE;
    }
    // A press within 3 columns of an end of the band takes that end (the nearer one): the
    // other end stays where it is. Anywhere else it starts a new range.
    constexpr int grip_columns = 3;
    gesture_kind kind = gesture_kind::drag;
    int min = pressed_x;  // the anchor
    if (stop > start) {
        const int to_first = pressed > start ? pressed - start : start - pressed;
        const int to_end = pressed > stop ? pressed - stop : stop - pressed;
        if (to_first <= grip_columns && to_first < to_end) {
            kind = gesture_kind::move_first;
            min = d->x + stop;
        } else if (to_end <= grip_columns) {
            kind = gesture_kind::move_end;
            min = d->x + start;
        }
    }
    bool moved = false;
    int max = drag_band(d, min, pressed_x, moved);
    if (!moved) {
        // A click: an empty range where it was, as a drag of no width makes.
        kind = gesture_kind::click;
        min = max = pressed_x;
    }
    const view_range r = range_from_drag(min, max, d->x, d->w);
    const int released = max - d->x;
    gesture = {kind, released < 0 ? 0 : (released > d->w ? d->w : released)};
    start = r.start;
    stop = r.stop;
    return D_CLOSE;
}

int twirlix::turn_wheel(const DIALOG *d, int notches)
{
    const bool zoom = (key_shifts & KB_CTRL_FLAG) != 0;
    if (wheel.notches != 0 && wheel.zoom != zoom)
        wheel.notches = 0;  // a scroll and a zoom not yet taken: the latest wins
    const int column = gui_mouse_x() - d->x;
    wheel.notches += notches;
    wheel.column = column < 0 ? 0 : (column >= d->w ? d->w - 1 : column);
    wheel.zoom = zoom;
    return D_O_K;
}

int twirlix::draw(const DIALOG *d)
{
    draw_strip(d, d->x + start, d->x + stop);
    draw_head(d, head);
    return D_O_K;
}

int twirlix::proc(int msg, DIALOG *d, int c)
{
    switch (msg) {
    case MSG_DRAW: return draw(d);
    case MSG_CLICK: return press(d);
    case MSG_WHEEL: return turn_wheel(d, c);
    default: return D_O_K;
    }
}

uint64_t twirlix::twist(SAMPLE *snd, frame_range range, const twist_options &opt, uint16_t *keep)
{
    return twist_frames_keeping(static_cast<uint16_t *>(snd->data), range, opt, keep);
}
