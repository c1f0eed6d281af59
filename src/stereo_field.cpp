// The stereo field panel: goniometer, correlation bar and peaks.
#include "stereo_field.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr int zero_value = 32768;  // an unsigned value's silence

// The correlation bar, in panel pixels: its frame, and its middle where the value 0 lies.
constexpr int bar_left_x = 230;
constexpr int bar_right_x = 630;
constexpr int bar_middle_x = (bar_left_x + bar_right_x) / 2;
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

void draw_goniometer(BITMAP *bmp, const uint16_t *values, frame_range frames, uint32_t stride)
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
    for (uint64_t f = frames.first; f < frames.end; f += stride) {
        const field_point p = goniometer_point(values[2 * f], values[2 * f + 1]);
        uint16_t &h = hits[static_cast<size_t>(goniometer_half_px - 1 - p.y) * inner +
                           static_cast<size_t>(p.x + goniometer_half_px - 1)];
        if (h < 0xFFFF)
            ++h;
    }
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

std::string db_text(double dbfs)
{
    if (std::isinf(dbfs))
        return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", dbfs);
    return std::strcmp(text, "-0.0") == 0 ? "0.0" : text;
}

double dbfs_of(int peak)
{
    return peak == 0 ? -std::numeric_limits<double>::infinity() : 20.0 * std::log10(peak / 32768.0);
}

}  // namespace

uint32_t field_stride(uint32_t frames)
{
    if (frames <= field_points_max)
        return 1;
    return static_cast<uint32_t>((uint64_t{frames} + field_points_max - 1) / field_points_max);
}

field_point goniometer_point(uint16_t left_value, uint16_t right_value, int half_px)
{
    const int64_t l = int64_t{left_value} - zero_value;
    const int64_t r = int64_t{right_value} - zero_value;
    // R - L and L + R lie within -65536 .. 65535: scaled by (half_px - 1) / 65536 they stay
    // within half_px - 1 of the middle. Division truncates toward zero on both sides, so a point
    // and its mirror image land on mirrored pixels.
    const int64_t scale = half_px - 1;
    return {static_cast<int>((r - l) * scale / 65536), static_cast<int>((l + r) * scale / 65536)};
}

namespace {

// Sums and extremes over frames of interleaved unsigned values.
struct channel_sums {
    // Exact integer sums: a product is at most 2^30, and 2^32 frames of them stay below 2^63.
    int64_t lr = 0;
    int64_t ll = 0;
    int64_t rr = 0;
    uint16_t min_l = 0xFFFF;
    uint16_t max_l = 0;
    uint16_t min_r = 0xFFFF;
    uint16_t max_r = 0;
};

channel_sums sums_of(const uint16_t *v, uint64_t frames)
{
    channel_sums s;
    for (uint64_t f = 0; f < frames; ++f) {
        const uint16_t lv = v[2 * f];
        const uint16_t rv = v[2 * f + 1];
        const int32_t l = int32_t{lv} - zero_value;
        const int32_t r = int32_t{rv} - zero_value;
        s.lr += l * r;
        s.ll += l * l;
        s.rr += r * r;
        s.min_l = std::min(s.min_l, lv);
        s.max_l = std::max(s.max_l, lv);
        s.min_r = std::min(s.min_r, rv);
        s.max_r = std::max(s.max_r, rv);
    }
    return s;
}

// A channel's largest distance from silence, from its extremes (0 when it has none).
int peak_of(uint16_t min_value, uint16_t max_value)
{
    return max_value < min_value ? 0 : std::max(int{max_value} - zero_value, zero_value - int{min_value});
}

}  // namespace

field_numbers measure_field(const uint16_t *values, frame_range frames)
{
    const channel_sums s = frames.frames() ? sums_of(values + 2 * uint64_t{frames.first}, frames.frames())
                                           : channel_sums{};
    field_numbers n;
    if (s.ll != 0 && s.rr != 0) {
        n.correlation = static_cast<double>(s.lr) / std::sqrt(static_cast<double>(s.ll) * static_cast<double>(s.rr));
        n.correlation = n.correlation > 1 ? 1 : (n.correlation < -1 ? -1 : n.correlation);
    }
    n.peak_left_dbfs = dbfs_of(peak_of(s.min_l, s.max_l));
    n.peak_right_dbfs = dbfs_of(peak_of(s.min_r, s.max_r));
    return n;
}

std::string correlation_text(double correlation)
{
    char text[32];
    std::snprintf(text, sizeof text, "%+.2f", correlation);
    if (std::strcmp(text, "-0.00") == 0)
        text[0] = '+';
    return std::string("correlation: ") + text;
}

std::string peaks_text(double left_dbfs, double right_dbfs)
{
    return "peak L " + db_text(left_dbfs) + " dB  R " + db_text(right_dbfs) + " dB";
}

uint32_t draw_field(BITMAP *bmp, const uint16_t *values, frame_range frames)
{
    clear_to_color(bmp, makecol(255, 255, 255));
    const uint32_t count = values ? frames.frames() : 0;
    if (count == 0)
        frames = {0, 0};
    const uint32_t stride = field_stride(count);
    draw_goniometer(bmp, values, frames, stride);
    const field_numbers n = measure_field(values, frames);
    draw_correlation_bar(bmp, n.correlation);
    const int black = makecol(0, 0, 0);
    textout_ex(bmp, font, correlation_text(n.correlation).c_str(), bar_left_x, correlation_text_y, black, -1);
    textout_ex(bmp, font, peaks_text(n.peak_left_dbfs, n.peak_right_dbfs).c_str(), bar_left_x, peaks_text_y,
               black, -1);
    return count == 0 ? 0 : (count + stride - 1) / stride;
}
