// e2e_expect: what the end-to-end tests expect of the data and of the waveform strip, computed
// with the project's own straightforward code, away from the program and without a display.
//
// Sample data is exchanged as raw files of interleaved unsigned 16-bit values (left, right),
// little-endian, two per frame: the form the program keeps in memory.
//
//   e2e_expect picture IN.raw OUT.ppm
//       the 700 x 100 waveform picture of the frames in IN.raw, as a binary PPM (P6)
//   e2e_expect twist IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]
//       twists the frames that view columns START..STOP cover (of the view of frames
//       FIRST..END when given, else of the whole sample) with the straightforward steps
//       (FULL: 1 for "0-360", 0 for "0-180-0"; RIGHT: 1 for "right", 0 for "left";
//       LINEAR: 1 for "linear", 0 for "smooth"; N: rotations, 1 to 8), writes the result and
//       prints "FIRST END CLIPPED": the range's first frame, the frame past its end and the
//       number of values clamped
// Exits non-zero on any error.
#include <allegro.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect.h"
#include "picture.h"

namespace {

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "e2e_expect: %s\n", why.c_str());
    std::exit(2);
}

int to_int(const char *s)
{
    char *end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end)
        fail(std::string("not a number: '") + s + "'");
    return static_cast<int>(v);
}

std::vector<uint16_t> read_raw(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        fail(std::string("cannot open ") + path);
    std::vector<uint16_t> values;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, f) == 2)
        values.push_back(static_cast<uint16_t>(pair[0] | (pair[1] << 8)));
    std::fclose(f);
    if (values.size() % 2)
        fail(std::string("odd number of values in ") + path);
    return values;
}

void write_raw(const std::vector<uint16_t> &values, const char *path)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        fail(std::string("cannot write ") + path);
    for (uint16_t v : values) {
        const unsigned char pair[2] = {static_cast<unsigned char>(v & 0xFF),
                                       static_cast<unsigned char>(v >> 8)};
        std::fwrite(pair, 1, 2, f);
    }
    if (std::fclose(f) != 0)
        fail(std::string("cannot write ") + path);
}

void write_ppm(BITMAP *bmp, const char *path)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        fail(std::string("cannot write ") + path);
    std::fprintf(f, "P6\n%d %d\n255\n", bmp->w, bmp->h);
    for (int y = 0; y < bmp->h; ++y)
        for (int x = 0; x < bmp->w; ++x) {
            const int c = getpixel(bmp, x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(getr(c)),
                                          static_cast<unsigned char>(getg(c)),
                                          static_cast<unsigned char>(getb(c))};
            std::fwrite(rgb, 1, 3, f);
        }
    if (std::fclose(f) != 0)
        fail(std::string("cannot write ") + path);
}

}  // namespace

int main(int argc, char *argv[])
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        fail("cannot start the library");
    set_color_depth(32);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "picture" && argc == 4) {
        std::vector<uint16_t> values = read_raw(argv[2]);
        BITMAP *bmp = create_bitmap(700, 100);
        if (!bmp)
            fail("cannot create the picture");
        draw_picture(bmp, values.empty() ? nullptr : values.data(),
                     static_cast<uint32_t>(values.size() / 2));
        write_ppm(bmp, argv[3]);
        destroy_bitmap(bmp);
    } else if (what == "twist" && (argc == 10 || argc == 12)) {
        std::vector<uint16_t> values = read_raw(argv[2]);
        twist_options opt;
        opt.full_turn = to_int(argv[6]) != 0;
        opt.right = to_int(argv[7]) != 0;
        opt.linear = to_int(argv[8]) != 0;
        opt.n = to_int(argv[9]);
        const uint32_t len = static_cast<uint32_t>(values.size() / 2);
        const frame_range view = argc == 12 ? frame_range{static_cast<uint32_t>(to_int(argv[10])),
                                                          static_cast<uint32_t>(to_int(argv[11]))}
                                            : whole_view(len);
        if (view.first > view.end || view.end > len)
            fail("the view lies outside the sample");
        const frame_range range = view_selection(view, to_int(argv[4]), to_int(argv[5]));
        const uint64_t clipped = twist_frames_reference(values.data(), range, opt);
        write_raw(values, argv[3]);
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu64 "\n", range.first, range.end, clipped);
    } else {
        fail("usage: e2e_expect picture IN.raw OUT.ppm"
             " | twist IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]");
    }
    return 0;
}
END_OF_MAIN()
