// SPDX-License-Identifier: GPL-3.0-or-later
#include "time_ruler.h"

#include "strip_view.h"

namespace {

// The steps a ruler takes, finest first, each with the step of the short ticks between.
struct ruler_step {
    uint64_t step_ms;
    uint64_t minor_ms;
};
constexpr ruler_step ruler_steps[] = {
    {1, 1},
    {2, 1},
    {5, 1},
    {10, 2},
    {20, 5},
    {50, 10},
    {100, 20},
    {200, 50},
    {500, 100},
    {1000, 200},
    {2000, 500},
    {5000, 1000},
    {10000, 2000},
    {15000, 5000},
    {30000, 10000},
    {60000, 10000},
    {120000, 30000},
    {300000, 60000},
    {600000, 120000},
    {900000, 300000},
    {1800000, 600000},
    {3600000, 900000},
    {7200000, 1800000},
    {18000000, 3600000},
    {36000000, 7200000},
    {72000000, 18000000},
    {180000000, 36000000},
    {360000000, 72000000},
};

// The time `ms` as format_time writes it, down to what a step of `step_ms` needs: "m:ss" for
// whole seconds, "m:ss.t" for tenths, else "m:ss.mmm".
std::string ruler_label(uint64_t ms, uint64_t step_ms)
{
    const std::string full = format_time(ms, 1000);
    if (step_ms % 1000 == 0)
        return full.substr(0, full.size() - 4);
    if (step_ms % 100 == 0)
        return full.substr(0, full.size() - 2);
    return full;
}

// The first frame at or after `ms` milliseconds into the sound.
uint64_t frame_at_ms(uint64_t ms, int rate_hz)
{
    return (ms * static_cast<uint64_t>(rate_hz) + 999) / 1000;
}

}  // namespace

ruler_marks ruler_for_view(frame_range view, int rate_hz)
{
    ruler_marks marks;
    if (view.frames() == 0 || rate_hz <= 0)
        return marks;
    // A step fits when ruler_label_columns of the view's columns span no more than it:
    // step_ms * 700 * rate >= 80 * frames * 1000, in whole numbers.
    const uint64_t needed = uint64_t{ruler_label_columns} * view.frames() * 1000;
    ruler_step chosen = ruler_steps[sizeof ruler_steps / sizeof ruler_steps[0] - 1];
    for (const ruler_step &s : ruler_steps) {
        if (s.step_ms * view_columns * static_cast<uint64_t>(rate_hz) >= needed) {
            chosen = s;
            break;
        }
    }
    marks.step_ms = chosen.step_ms;
    marks.minor_step_ms = chosen.minor_ms;
    const uint64_t first_ms = uint64_t{view.first} * 1000 / static_cast<uint64_t>(rate_hz);
    for (uint64_t ms = first_ms - first_ms % chosen.minor_ms;; ms += chosen.minor_ms) {
        const uint64_t frame = frame_at_ms(ms, rate_hz);
        if (frame >= view.end)
            break;
        if (frame < view.first)
            continue;
        const bool labelled = ms % chosen.step_ms == 0;
        marks.ticks.push_back({view_column_at(view, static_cast<uint32_t>(frame)), labelled,
                               labelled ? ruler_label(ms, chosen.step_ms) : std::string()});
    }
    return marks;
}

void draw_ruler(BITMAP *bmp, int x, int y, int w, int h, frame_range view, int rate_hz)
{
    rectfill(bmp, x, y, x + w - 1, y + h - 1, makecol(255, 255, 255));
    const ruler_marks marks = ruler_for_view(view, rate_hz);
    if (marks.ticks.empty())
        return;
    const int black = makecol(0, 0, 0);
    const int grey = makecol(128, 128, 128);
    hline(bmp, x, y, x + view_columns - 1, grey);
    for (const ruler_tick &t : marks.ticks) {
        if (!t.labelled) {
            vline(bmp, x + t.column, y, y + 3, grey);
            continue;
        }
        vline(bmp, x + t.column, y, y + h - 1, black);
        textout_ex(bmp, font, t.label.c_str(), x + t.column + 3, y + h - text_height(font), black, -1);
    }
}

int ruler_proc(int msg, DIALOG *d, int)
{
    if (msg != MSG_DRAW)
        return D_O_K;
    const strip_view &view = *static_cast<const strip_view *>(d->dp3);
    draw_ruler(gui_get_screen(), d->x, d->y, d->w, d->h, view.view(), view.whole_frames() ? view.rate_hz() : 0);
    return D_O_K;
}
