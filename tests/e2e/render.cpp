// SPDX-License-Identifier: GPL-3.0-or-later
// e2e_render: draws what the end-to-end tests expect to see, with the library's own stock
// dialog controls, default font and translucent drawing, into a memory bitmap (no display),
// and writes it as a binary PPM (P6).
//
// Reads a script from standard input, one command per line, fields separated by tabs:
//   canvas  W H R G B                    new canvas of W x H filled with (R, G, B)
//   load    PATH                         the canvas becomes this P6 image
//   control KIND X Y W H FLAGS D1 D2 TEXT   draw a stock control, black on white:
//           KIND is text, rtext, button, radio, slider, check; FLAGS is a sum of
//           1 (selected), 2 (focused); TEXT may be empty
//   band    X1 Y1 X2 Y2 [WHOLE]          the selection band, corners included, over the picture
//           the canvas holds there, drawn by the program's own draw_band; WHOLE 1 when it
//           covers every column of the view (then the picture's drawing shows over it)
//   field   X Y RAW FIRST END            the stereo field panel at (X, Y) of frames FIRST..END
//           of RAW (interleaved unsigned 16-bit values, little-endian), drawn by the program's
//           own draw_field; RAW "-" for no sample
//   ruler   X Y W H FIRST END RATE       the time ruler at (X, Y), W x H, of the view of frames
//           FIRST..END at RATE frames a second, drawn by the program's own draw_ruler
//   markers X Y W H [COLUMN LABEL]...    the markers over the strip at (X, Y), W x H: each at a
//           view column with its label, drawn by the program's own draw_markers
//   meters  X Y CLIP_L CLIP_R [LEVEL_L HELD_L LEVEL_R HELD_R]
//           the level meters' panel at (X, Y), drawn by the program's own draw_meters: CLIP_L,
//           CLIP_R 1 where a clip mark is lit; with the levels and held peaks (dB of full
//           scale, "-inf" for silence) as they are while measuring, without them at rest
//   rect    X1 Y1 X2 Y2 R G B            filled rectangle, corners included
//   save    PATH                         write the canvas
// Exits non-zero on any malformed line.
#include <allegro.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "band.h"
#include "field_picture.h"
#include "meter_picture.h"
#include "strip_markers.h"
#include "time_ruler.h"

namespace {

[[noreturn]] void fail(const std::string &why)
{
    std::cerr << "e2e_render: " << why << "\n";
    std::exit(2);
}

std::vector<std::string> split_tabs(const std::string &line)
{
    std::vector<std::string> fields;
    std::string::size_type from = 0;
    for (;;) {
        const auto tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos)
            return fields;
        from = tab + 1;
    }
}

int to_int(const std::string &s)
{
    char *end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end != '\0')
        fail("not a number: '" + s + "'");
    return static_cast<int>(v);
}

BITMAP *read_ppm(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail("cannot open " + path);
    int w = 0, h = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || maxval != 255 || w <= 0 || h <= 0)
        fail("not an 8-bit P6 image: " + path);
    std::fgetc(f);  // the single blank after the header
    BITMAP *bmp = create_bitmap(w, h);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        if (std::fread(row.data(), 1, row.size(), f) != row.size())
            fail("short image: " + path);
        for (int x = 0; x < w; ++x)
            putpixel(bmp, x, y, makecol(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    }
    std::fclose(f);
    return bmp;
}

void write_ppm(BITMAP *bmp, const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        fail("cannot write " + path);
    std::fprintf(f, "P6\n%d %d\n255\n", bmp->w, bmp->h);
    std::vector<unsigned char> row(static_cast<size_t>(bmp->w) * 3);
    for (int y = 0; y < bmp->h; ++y) {
        for (int x = 0; x < bmp->w; ++x) {
            const int c = getpixel(bmp, x, y);
            row[3 * x] = static_cast<unsigned char>(getr(c));
            row[3 * x + 1] = static_cast<unsigned char>(getg(c));
            row[3 * x + 2] = static_cast<unsigned char>(getb(c));
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    if (std::fclose(f) != 0)
        fail("cannot write " + path);
}

using dialog_proc = int (*)(int, DIALOG *, int);

void draw_control(BITMAP *canvas, const std::vector<std::string> &f)
{
    static const std::map<std::string, dialog_proc> procs = {
        {"text", d_text_proc},   {"rtext", d_rtext_proc},   {"button", d_button_proc},
        {"radio", d_radio_proc}, {"slider", d_slider_proc}, {"check", d_check_proc},
    };
    if (f.size() != 10)
        fail("control needs 9 fields");
    const auto proc = procs.find(f[1]);
    if (proc == procs.end())
        fail("unknown control kind " + f[1]);
    const int flags = to_int(f[6]);
    DIALOG d{};
    d.proc = proc->second;
    d.x = to_int(f[2]);
    d.y = to_int(f[3]);
    d.w = to_int(f[4]);
    d.h = to_int(f[5]);
    d.fg = 0;
    d.bg = makecol(255, 255, 255);
    d.flags = ((flags & 1) ? D_SELECTED : 0) | ((flags & 2) ? D_GOTFOCUS : 0);
    d.d1 = to_int(f[7]);
    d.d2 = to_int(f[8]);
    std::string text = f[9];
    d.dp = f[1] == "slider" ? nullptr : static_cast<void *>(&text[0]);
    gui_set_screen(canvas);
    d.proc(MSG_DRAW, &d, 0);  // straight to the procedure: there is no screen to acquire
}

// The band by the program's own draw_band over the part of the canvas it covers, which holds the
// picture there; with WHOLE 1 the band covering the whole view.
void draw_selection_band(BITMAP *canvas, const std::vector<std::string> &f)
{
    if (f.size() != 5 && f.size() != 6)
        fail("band needs 4 or 5 fields");
    const int x1 = to_int(f[1]), y1 = to_int(f[2]), x2 = to_int(f[3]), y2 = to_int(f[4]);
    if (x2 < x1 || y2 < y1)
        fail("band: an empty box");
    BITMAP *picture = create_bitmap(x2 - x1 + 1, y2 - y1 + 1);
    blit(canvas, picture, x1, y1, 0, 0, picture->w, picture->h);
    draw_band(canvas, picture, x1, y1, 0, picture->w - 1, f.size() == 6 && to_int(f[5]) != 0);
    destroy_bitmap(picture);
}

std::vector<uint16_t> read_raw(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail("cannot open " + path);
    std::vector<unsigned char> bytes;
    unsigned char block[1 << 16];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(f);
    std::vector<uint16_t> values(bytes.size() / 2);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return values;
}

void draw_stereo_field(BITMAP *canvas, const std::vector<std::string> &f)
{
    if (f.size() != 6)
        fail("field needs 5 fields");
    const std::vector<uint16_t> values = f[3] == "-" ? std::vector<uint16_t>{} : read_raw(f[3]);
    const int first = to_int(f[4]);
    const int end = to_int(f[5]);
    if (first < 0 || end < first || static_cast<size_t>(end) * 2 > values.size())
        fail("field: frames " + f[4] + ".." + f[5] + " are not in " + f[3]);
    BITMAP *panel = create_bitmap(field_panel_w, field_panel_h);
    draw_field(panel, values.empty() ? nullptr : values.data(),
               {static_cast<uint32_t>(first), static_cast<uint32_t>(end)});
    blit(panel, canvas, 0, 0, to_int(f[1]), to_int(f[2]), panel->w, panel->h);
    destroy_bitmap(panel);
}

void draw_time_ruler(BITMAP *canvas, const std::vector<std::string> &f)
{
    if (f.size() != 8)
        fail("ruler needs 7 fields");
    const int first = to_int(f[5]);
    const int end = to_int(f[6]);
    if (first < 0 || end < first)
        fail("ruler: frames " + f[5] + ".." + f[6] + " are no view");
    draw_ruler(canvas, to_int(f[1]), to_int(f[2]), to_int(f[3]), to_int(f[4]),
               {static_cast<uint32_t>(first), static_cast<uint32_t>(end)}, to_int(f[7]));
}

double to_dbfs(const std::string &s)
{
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0')
        fail("not a level: '" + s + "'");
    return v;
}

void draw_level_meters(BITMAP *canvas, const std::vector<std::string> &f)
{
    if (f.size() != 5 && f.size() != 9)
        fail("meters needs 4 fields, or 8 with the levels");
    level_meters meters = resting_meters();
    for (int c = 0; c < 2; ++c) {
        meters.channels[c].clipped = to_int(f[3 + c]) != 0;
        if (f.size() == 9) {
            meters.channels[c].level_dbfs = to_dbfs(f[5 + 2 * c]);
            meters.channels[c].held_dbfs = to_dbfs(f[6 + 2 * c]);
        }
    }
    meters.measuring = f.size() == 9;
    BITMAP *panel = create_bitmap(meter_panel_w, meter_panel_h);
    draw_meters(panel, meters);
    blit(panel, canvas, 0, 0, to_int(f[1]), to_int(f[2]), panel->w, panel->h);
    destroy_bitmap(panel);
}

void draw_strip_markers(BITMAP *canvas, const std::vector<std::string> &f)
{
    if (f.size() < 5 || f.size() % 2 != 1)
        fail("markers needs 4 fields and then pairs of a column and a label");
    std::vector<strip_marker> markers;
    for (size_t k = 5; k < f.size(); k += 2)
        markers.push_back({to_int(f[k]), f[k + 1], markers.size()});
    const int x = to_int(f[1]);
    const int w = to_int(f[3]);
    draw_markers(canvas, x, to_int(f[2]), w, to_int(f[4]), markers, x, x + w - 1);
}

}  // namespace

int main()
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        fail("cannot start the library");
    set_color_depth(32);
    BITMAP *canvas = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.empty())
            continue;
        const auto f = split_tabs(line);
        const std::string &cmd = f[0];
        if (cmd == "canvas") {
            if (f.size() != 6)
                fail("canvas needs 5 fields");
            if (canvas)
                destroy_bitmap(canvas);
            canvas = create_bitmap(to_int(f[1]), to_int(f[2]));
            clear_to_color(canvas, makecol(to_int(f[3]), to_int(f[4]), to_int(f[5])));
        } else if (cmd == "load" && f.size() == 2) {
            if (canvas)
                destroy_bitmap(canvas);
            canvas = read_ppm(f[1]);
        } else if (!canvas) {
            fail("no canvas for " + cmd);
        } else if (cmd == "control") {
            draw_control(canvas, f);
        } else if (cmd == "band") {
            draw_selection_band(canvas, f);
        } else if (cmd == "field") {
            draw_stereo_field(canvas, f);
        } else if (cmd == "markers") {
            draw_strip_markers(canvas, f);
        } else if (cmd == "meters") {
            draw_level_meters(canvas, f);
        } else if (cmd == "ruler") {
            draw_time_ruler(canvas, f);
        } else if (cmd == "rect" && f.size() == 8) {
            rectfill(canvas, to_int(f[1]), to_int(f[2]), to_int(f[3]), to_int(f[4]),
                     makecol(to_int(f[5]), to_int(f[6]), to_int(f[7])));
        } else if (cmd == "save" && f.size() == 2) {
            write_ppm(canvas, f[1]);
        } else {
            fail("bad line: " + line);
        }
    }
    if (canvas)
        destroy_bitmap(canvas);
    return 0;
}
END_OF_MAIN()
