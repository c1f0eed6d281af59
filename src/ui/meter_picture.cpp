// SPDX-License-Identifier: GPL-3.0-or-later
// The level meters drawn: the scale, the bars, the held peaks and the clip marks.
#include "meter_picture.h"

#include <cmath>
#include <cstdio>

namespace {

// Redraws the whole panel from the meters' state, keeping nothing between calls. One conversion
// from dB to lit rows places the scale marks, the bars, the colour change and the held line, so
// they agree. Rows count upward from the bar's bottom, while panel y grows downward.
constexpr int tick_left_x = 25;
constexpr int tick_right_x = 28;
constexpr int label_right_x = 23;  // the scale's labels end here

int trough_colour() { return makecol(215, 215, 215); }

// The bar's row (panel y) of its `row`th lit row from the bottom (0 the lowest).
int bar_y(int row) { return meter_bar_bottom_y - row; }

void draw_scale(BITMAP *bmp)
{
    const int black = makecol(0, 0, 0);
    for (int dbfs : meter_scale_dbfs) {
        const int y = meter_scale_y(dbfs);
        hline(bmp, tick_left_x, y, tick_right_x, black);
        char label[8];
        std::snprintf(label, sizeof label, "%d", dbfs);
        // The text ends just left of the x given, hence the + 1; y - 4 centres 8-row glyphs on the
        // mark.
        textout_right_ex(bmp, font, label, label_right_x + 1, y - 4, black, -1);
    }
}

void draw_clip_mark(BITMAP *bmp, int x, bool lit)
{
    const int right = x + meter_bar_w - 1;
    const int bottom = meter_clip_y + meter_clip_h - 1;
    if (lit)
        rectfill(bmp, x, meter_clip_y, right, bottom, meter_clip_colour());
    else
        rect(bmp, x, meter_clip_y, right, bottom, makecol(150, 150, 150));
}

void draw_bar(BITMAP *bmp, int x, const meter_channel &m, bool measuring)
{
    const int right = x + meter_bar_w - 1;
    rectfill(bmp, x, meter_bar_top_y, right, meter_bar_bottom_y, trough_colour());
    if (!measuring)
        return;
    const int lit = meter_rows(m.level_dbfs);
    const int high_from = meter_rows(-6.0);  // the first row at -6 dB or above
    if (lit > 0)
        rectfill(bmp, x, bar_y(lit - 1), right, bar_y(0), meter_low_colour());
    // At -6 dB rows 0 to 161 are lit and high_from is 162, so none turn high; at -5 dB 165 are lit
    // and the top three are painted over.
    if (lit > high_from)
        rectfill(bmp, x, bar_y(lit - 1), right, bar_y(high_from), meter_high_colour());
    const int held = meter_rows(m.held_dbfs);
    if (held > 0) {
        // Two rows across the bar: the held level's top row and the one under it.
        const int y = bar_y(held - 1);
        // With one row held, a second would fall below the bar.
        rectfill(bmp, x, y, right, held > 1 ? y + 1 : y, makecol(0, 0, 0));
    }
    const std::string text = meter_peak_text(m.held_dbfs);
    textout_right_ex(bmp, font, text.c_str(), right + 1, meter_text_y, makecol(0, 0, 0), -1);
}

}  // namespace

int meter_low_colour() { return makecol(40, 170, 40); }
int meter_high_colour() { return makecol(230, 190, 0); }
int meter_clip_colour() { return makecol(220, 30, 30); }

int meter_rows(double dbfs)
{
    // Negated so that NaN gives 0 too and never reaches the rounding.
    if (!(dbfs > meter_floor_dbfs))
        return 0;
    if (dbfs >= 0)
        return meter_bar_rows;
    const long rows = std::lround((dbfs - meter_floor_dbfs) * meter_rows_per_db);
    return static_cast<int>(rows < meter_bar_rows ? rows : meter_bar_rows);
}

int meter_scale_y(int dbfs)
{
    // 0 dB lands on y 12, -6 dB on 30 and the floor on 192.
    return dbfs <= meter_floor_dbfs ? meter_bar_bottom_y + 1 : bar_y(meter_rows(dbfs) - 1);
}

std::string meter_peak_text(double dbfs)
{
    // Tested first, since silence would also pass the next test and read "<-60".
    if (std::isinf(dbfs) && dbfs < 0)
        return "-inf";
    if (dbfs < meter_floor_dbfs)
        return "<-60";
    if (dbfs > 99.95)
        return ">+99";
    char text[16];
    // From 0.05 up the value rounds to at least 0.1, so no plus sign lands on 0.0; -0.04 prints as
    // "-0.0" and loses its sign below.
    std::snprintf(text, sizeof text, dbfs >= 0.05 ? "%+.1f" : "%.1f", dbfs);
    const std::string said = text;
    return said == "-0.0" ? "0.0" : said;
}

int meter_clip_at(int x, int y)
{
    if (y < meter_clip_y || y >= meter_clip_y + meter_clip_h)
        return -1;
    for (int c = 0; c < 2; ++c)
        if (x >= meter_bar_x[c] && x < meter_bar_x[c] + meter_bar_w)
            return c;
    return -1;
}

void draw_meters(BITMAP *bmp, const level_meters &meters)
{
    // Text is drawn without a background, so old digits would show through without this.
    clear_to_color(bmp, makecol(255, 255, 255));
    draw_scale(bmp);
    for (int c = 0; c < 2; ++c) {
        draw_clip_mark(bmp, meter_bar_x[c], meters.channels[c].clipped);
        draw_bar(bmp, meter_bar_x[c], meters.channels[c], meters.measuring);
    }
}
