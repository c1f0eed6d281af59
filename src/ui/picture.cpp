// SPDX-License-Identifier: GPL-3.0-or-later
// The waveform picture: one column per view column, the left channel about the upper quarter
// row and the right channel about the lower quarter row.
#include "picture.h"

#include <vector>

uint64_t picture_value_index(uint32_t len_frames, int column, int width)
{
    // 2 * len * column needs up to 64 bits: (2^32 - 1) * 2 * (2^31 - 1) < 2^64.
    const uint64_t j = 2 * static_cast<uint64_t>(len_frames) * static_cast<uint64_t>(column) /
                       static_cast<uint64_t>(width);
    return j - j % 2;
}

int picture_background()
{
    return makecol(180, 180, 255);
}

void draw_picture(BITMAP *bmp, const uint16_t *values, uint32_t len_frames)
{
    clear_to_color(bmp, picture_background());
    if (len_frames == 0 || !values)
        return;

    const int w = bmp->w;
    const int h = bmp->h;
    const int left_colour = makecol(190, 128, 128);
    const int right_colour = makecol(128, 190, 128);
    const int left_base = h / 4;
    const int right_base = (3 * h) / 4;
    // The picture's zero is 0x7FFF; a deflection is (h * smp) / 2^17, truncated toward zero.
    for (int i = 0; i < w; ++i) {
        const uint64_t j = picture_value_index(len_frames, i, w);
        int smp = static_cast<int>(values[j]) - 0x7FFF;
        vline(bmp, i, left_base, left_base + (h * smp) / (1 << 17), left_colour);
        smp = static_cast<int>(values[j + 1]) - 0x7FFF;
        vline(bmp, i, right_base, right_base + (h * smp) / (1 << 17), right_colour);
    }
}

void draw_preview_picture(BITMAP *bmp, value_form form, const void *values, frame_range view, frame_range range,
                          const twist_plan &plan)
{
    if (!values || view.frames() == 0) {
        draw_picture(bmp, form, values, view);
        return;
    }
    const int w = bmp->w;
    std::vector<uint16_t> gathered(2 * static_cast<size_t>(w));
    unsigned char twisted[8];
    for (int i = 0; i < w; ++i) {
        const uint64_t j = 2 * uint64_t{view.first} + picture_value_index(view.frames(), i, w);
        const uint64_t frame = j / 2;
        const void *from = values;
        uint64_t k = j;
        if (frame >= range.first && frame < range.end) {
            const uint64_t step = frame - range.first;
            twist_part(form, plan, static_cast<const unsigned char *>(values) + frame * form.frame_bytes(), step,
                       step + 1, twisted);
            from = twisted;
            k = 0;
        }
        gathered[2 * static_cast<size_t>(i)] = picture_value(form, from, k);
        gathered[2 * static_cast<size_t>(i) + 1] = picture_value(form, from, k + 1);
    }
    draw_picture(bmp, gathered.data(), static_cast<uint32_t>(w));
}

void draw_picture(BITMAP *bmp, value_form form, const void *values, frame_range view)
{
    if (!form.wide() || !values || view.frames() == 0) {
        const auto *v16 = static_cast<const uint16_t *>(values);
        draw_picture(bmp, v16 ? v16 + 2 * uint64_t{view.first} : nullptr, view.frames());
        return;
    }
    // One frame a column, gathered in the 16-bit form: a picture of just as many frames as
    // columns draws frame i in column i.
    const int w = bmp->w;
    std::vector<uint16_t> gathered(2 * static_cast<size_t>(w));
    for (int i = 0; i < w; ++i) {
        const uint64_t j = 2 * uint64_t{view.first} + picture_value_index(view.frames(), i, w);
        gathered[2 * static_cast<size_t>(i)] = picture_value(form, values, j);
        gathered[2 * static_cast<size_t>(i) + 1] = picture_value(form, values, j + 1);
    }
    draw_picture(bmp, gathered.data(), static_cast<uint32_t>(w));
}
