// SPDX-License-Identifier: GPL-3.0-or-later
// The stereo field panel drawn: the goniometer, the correlation bar and the texts.
#include "field_picture.h"

#include <cmath>
#include <vector>

namespace {

// The correlation bar, in panel pixels: its frame, and its middle where the value 0 lies.
constexpr int bar_left_x = 230;
constexpr int bar_right_x = 630;
// The middle is 430, halfway between 230 and 630; the zero line and the start of the fill both
// stand on it.
constexpr int bar_middle_x = (bar_left_x + bar_right_x) / 2;
// Half the width less one pixel: 400 / 2 - 1 = 199, so a correlation of +1 fills up to column 629
// and -1 down to 231, neither touching the frame.
constexpr int bar_reach_px = (bar_right_x - bar_left_x) / 2 - 1;  // +1 fills up to inside the frame
constexpr int bar_top_y = 20;
constexpr int bar_bottom_y = 36;
constexpr int correlation_text_y = 70;
constexpr int peaks_text_y = 86;

// A point's colour by how many drawn frames fell on its pixel: denser is brighter.
int point_colour(unsigned hits)
{
    if (hits <= 1)
        return makecol(40, 150, 40);
    if (hits <= 3)
        return makecol(80, 190, 80);
    if (hits <= 15)
        return makecol(130, 225, 130);
    return makecol(200, 255, 200);
}

// Draws in two passes: the frames are first counted per pixel in `hits`, then each pixel hit is
// put once in the colour of its count. Drawing points directly could not show how many share a
// pixel.
void draw_goniometer(BITMAP *bmp, held_values values, frame_range frames, uint32_t stride)
{
    const int last = goniometer_px - 1;
    const int mid = goniometer_half_px;
    rectfill(bmp, 0, 0, last, last, makecol(16, 28, 16));
    const int axis = makecol(50, 75, 50);
    line(bmp, 1, 1, last - 1, last - 1, axis);
    line(bmp, 1, last - 1, last - 1, 1, axis);
    vline(bmp, mid, 1, last - 1, axis);
    hline(bmp, 1, mid, last - 1, axis);
    rect(bmp, 0, 0, last, last, makecol(0, 0, 0));

    // Every point lies within half_px - 1 of the middle: the frame's inside.
    const int inner = 2 * goniometer_half_px - 1;
    std::vector<uint16_t> hits(static_cast<size_t>(inner) * inner, 0);
    heard_reader reader(values);
    // `f` is 64 bits wide so that adding the stride near the top of the 32-bit range cannot wrap
    // round and keep the loop from ending.
    for (uint64_t f = frames.first; f < frames.end; f += stride) {
        const uint16_t *heard = reader.frames({static_cast<uint32_t>(f), static_cast<uint32_t>(f + 1)});
        const field_point p = goniometer_point(heard[0], heard[1]);
        // Shifts a point from -(half_px - 1) .. half_px - 1 to an index from 0. y is turned over
        // because rows run downwards: the highest y lands in row 0.
        uint16_t &h = hits[static_cast<size_t>(goniometer_half_px - 1 - p.y) * inner +
                           static_cast<size_t>(p.x + goniometer_half_px - 1)];
        // The count stops at its largest value; wrapping to 0 would leave the densest pixel
        // undrawn.
        if (h < 0xFFFF)
            ++h;
    }
    // The + 1 steps over the frame's own pixel, which also puts the point (0, 0) at `mid`, where
    // the axes cross.
    for (int row = 0; row < inner; ++row)
        for (int col = 0; col < inner; ++col) {
            const unsigned h = hits[static_cast<size_t>(row) * inner + col];
            if (h)
                putpixel(bmp, col + 1, row + 1, point_colour(h));
        }

    const int label = makecol(220, 220, 220);
    textout_ex(bmp, font, "L", 4, 4, label, -1);
    textout_ex(bmp, font, "R", last - 4 - 8, 4, label, -1);
}

void draw_correlation_bar(BITMAP *bmp, double correlation)
{
    const int black = makecol(0, 0, 0);
    // A signed length from the middle: 0.5 gives 99.5, rounded to 100 pixels rightwards, and -1
    // gives 199 leftwards. The frame and the zero line are drawn after the fill, so they stay
    // visible over it.
    const int reach = static_cast<int>(std::lround(correlation * bar_reach_px));
    if (reach != 0)
        rectfill(bmp, bar_middle_x, bar_top_y + 1, bar_middle_x + reach, bar_bottom_y - 1,
                 reach > 0 ? makecol(60, 170, 60) : makecol(210, 60, 60));
    rect(bmp, bar_left_x, bar_top_y, bar_right_x, bar_bottom_y, black);
    vline(bmp, bar_middle_x, bar_top_y - 4, bar_bottom_y + 4, black);
    textout_ex(bmp, font, "-1", bar_left_x, bar_bottom_y + 8, black, -1);
    textout_ex(bmp, font, "0", bar_middle_x - 3, bar_bottom_y + 8, black, -1);
    textout_ex(bmp, font, "+1", bar_right_x - 15, bar_bottom_y + 8, black, -1);
}

}  // namespace

uint32_t draw_field(BITMAP *bmp, held_values values, frame_range frames, const float *floats)
{
    clear_to_color(bmp, makecol(255, 255, 255));
    const uint32_t count = values ? frames.frames() : 0;
    // Without values the range may still hold frames; emptying it keeps the steps below from
    // reading through a null pointer.
    if (count == 0)
        frames = {0, 0};
    const uint32_t stride = field_stride(count);
    draw_goniometer(bmp, values, frames, stride);
    // The numbers are measured over the whole range, while the goniometer steps through it by the
    // stride.
    field_numbers n = measure_field(values, frames);
    // Only the peaks are replaced; the correlation stays the one measured from `values`.
    if (floats && count > 0)
        float_peaks_dbfs(floats, frames, n.peak_left_dbfs, n.peak_right_dbfs);
    draw_correlation_bar(bmp, n.correlation);
    const int black = makecol(0, 0, 0);
    textout_ex(bmp, font, correlation_text(n.correlation).c_str(), bar_left_x, correlation_text_y, black, -1);
    textout_ex(bmp, font, peaks_text(n.peak_left_dbfs, n.peak_right_dbfs).c_str(), bar_left_x, peaks_text_y,
               black, -1);
    // Rounded up, as the first frame is always drawn: 10 frames at a stride of 3 draw 0, 3, 6 and
    // 9, and (10 + 2) / 3 = 4.
    return count == 0 ? 0 : (count + stride - 1) / stride;
}
