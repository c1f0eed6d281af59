// SPDX-License-Identifier: GPL-3.0-or-later
// The peaks picture drawn from the per-column peaks.
#include "peaks_picture.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "picture.h"

namespace {

// Draws each column's peaks and its bits of values beyond full scale, as draw_peaks_picture
// describes, over the background.
void draw_peak_columns(BITMAP *bmp, const column_peaks *columns, const unsigned *column_overs)
{
    const int w = bmp->w;
    const int h = bmp->h;
    const int base_row[2] = {h / 4, (3 * h) / 4};
    const int line_colour[2] = {makecol(190, 128, 128), makecol(128, 190, 128)};
    const int rms_colour[2] = {makecol(140, 70, 70), makecol(70, 140, 70)};
    const int over_colour = makecol(230, 40, 40);
    // Full scale is a quarter of the height: a signed value s lies (h / 4 * s) / 32768 rows
    // above the base, truncated toward zero, so that a channel's line fills its half.
    const int quarter_rows = h / 4;
    const auto deflection_rows = [quarter_rows](int s) { return (quarter_rows * s) / 32768; };

    for (int x = 0; x < w; ++x) {
        const column_peaks &p = columns[static_cast<size_t>(x)];
        const unsigned overs = column_overs[x];
        for (int ch = 0; ch < 2; ++ch) {
            const int base = base_row[ch];
            const int top_row = base - deflection_rows(static_cast<int>(p.high[ch]) - 32768);
            const int bottom_row = base - deflection_rows(static_cast<int>(p.low[ch]) - 32768);
            vline(bmp, x, top_row, bottom_row, overs & (1u << ch) ? over_colour : line_colour[ch]);
            const int rms_rows = static_cast<int>(quarter_rows * p.rms[ch] / 32768);
            const int rms_top_row = std::max(top_row, base - rms_rows);
            const int rms_bottom_row = std::min(bottom_row, base + rms_rows);
            if (rms_top_row <= rms_bottom_row)
                vline(bmp, x, rms_top_row, rms_bottom_row, rms_colour[ch]);
        }
    }
}

}  // namespace

void draw_peaks_picture(BITMAP *bmp, held_values values, const peak_blocks &blocks, frame_range view,
                        const float *floats)
{
    clear_to_color(bmp, picture_background());
    if (!values || view.frames() == 0)
        return;
    const int w = bmp->w;
    std::vector<column_peaks> columns(static_cast<size_t>(w));
    std::vector<unsigned> overs(static_cast<size_t>(w));
    peaks_of_columns(values, blocks, view, columns.data(), w);
    for (int x = 0; x < w; ++x)
        overs[static_cast<size_t>(x)] = overs_of_frames(floats, blocks, column_frames(view, x, w));
    draw_peak_columns(bmp, columns.data(), overs.data());
}

void draw_preview_peaks_picture(BITMAP *bmp, held_values values, const peak_blocks &blocks, frame_range view,
                                const float *floats, frame_range range, const twist_plan &plan)
{
    clear_to_color(bmp, picture_background());
    if (!values || view.frames() == 0)
        return;
    const int w = bmp->w;
    std::vector<column_peaks> columns(static_cast<size_t>(w));
    std::vector<unsigned> overs(static_cast<size_t>(w));
    preview_peaks_of_columns(values, blocks, view, floats, range, plan, columns.data(), overs.data(), w);
    draw_peak_columns(bmp, columns.data(), overs.data());
}
