// SPDX-License-Identifier: GPL-3.0-or-later
// e2e_expect: what the end-to-end tests expect of the data and of the waveform strip, computed
// with the project's own straightforward code, away from the program and without a display; and
// sound files of any format written from values and read back, through libsndfile.
//
// Sample data in the program's 16-bit form is exchanged as raw files of interleaved unsigned
// 16-bit values (left, right), little-endian, two per frame: the form the program keeps in
// memory. Wider data are exchanged in the forms FORM names:
//   int24, int32   little-endian int32_t, sign-extended: a value of B bits in the low B bits
//                  (a 24-bit value lies in -2^23 .. 2^23 - 1), as the program holds them
//   float          little-endian 32-bit float, full scale +-1
// Sound files' values (write, read) are raw too, interleaved by channel, in one of these forms
// by their encoding: integers of B bits (8, 16, 24, 32) as int32_t in the low B bits, signed
// (an 8-bit value of an unsigned WAV too: -128 .. 127), and float, 64-bit float and the lossy
// encodings as 32-bit float.
//
//   e2e_expect picture IN.raw OUT.ppm
//       the 700 x 100 waveform picture of the frames in IN.raw, as a binary PPM (P6)
//   e2e_expect twist IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]
//       twists the frames that view columns START..STOP cover (of the view of frames
//       FIRST..END when given, else of the whole sample) with the straightforward steps
//       (FULL: 1 for "0-360", 0 for "0-180-0"; RIGHT: 1 for "right", 0 for "left";
//       LINEAR: 1 for "linear", 0 for "smooth"; N: rotations, 1 to 8), writes the result and
//       prints "FIRST END CLIPPED": the range's first frame, the frame past its end and the
//       number of values clipped
//   e2e_expect twist-wide FORM IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]
//       the same at the precision FORM, with the straightforward steps of that precision
//       (twist_frames_int_reference, twist_frames_float_reference); prints "FIRST END CLIPPED"
//   e2e_expect twist-edged IN.raw OUT.raw START STOP FULL RIGHT LINEAR N FADE_MS FIT RATE
//       twist of 16-bit values with fade edges of FADE_MS and, with FIT 1, kept under full scale
//       at RATE Hz (twist_plan.h, whose own tests hold it to the definitions of effect.h);
//       prints "FIRST END CLIPPED GAIN PEAK": the fitting gain (1 without FIT) and the peak
//       before rounding as a fraction of full scale
//   e2e_expect picture-wide FORM IN.raw OUT.ppm
//       the waveform picture of wider values: each drawn as the 16-bit value of its top bits,
//       without dither (an integer of B bits v >> (B - 16), a floor; a float x
//       floor(x * 32768) held within -32768 .. 32767, not a number as silence), then as
//       `picture` draws 16-bit values
//   e2e_expect heard FORM IN.raw OUT.raw
//       the 16-bit copy of wider values that is heard and dumped, as 16-bit raw: each value's
//       fraction of full scale x (v / 2^(B-1) for an integer) becomes
//       floor(x * 32768 + d + 1/2) held within -32768 .. 32767, d the dither of its place
//       (listening_dither(2 * frame + channel) / 65536; the right value of a frame whose two
//       values are equal takes the left's); a float beyond +-1 becomes the
//       extreme on its side without dither, not a number silence
//   e2e_expect write FORMAT RATE CHANNELS IN.raw OUT
//       writes the values as a sound file of FORMAT (see FORMATS below: "wav-24", "flac-16",
//       "aiff-32", "wav-float", "mp3", "ogg", "opus"...) at RATE with CHANNELS channels
//   e2e_expect read IN OUT.raw
//       reads every frame of a sound file, writes its values and prints "FORMAT VALUES CHANNELS
//       RATE FRAMES": FORMAT a name of FORMATS (or "other-0xMAJOR-0xSUB"), VALUES the raw form
//       ("int8", "int16", "int24", "int32" or "float") and the frames actually read
// Exits non-zero on any error.
#include <allegro.h>
#include <sndfile.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect.h"
#include "picture.h"
#include "sound_data.h"
#include "twist_plan.h"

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

// Raw files of 4-byte values (int32_t or float), little-endian, as this host keeps them.
static_assert(sizeof(float) == 4, "float is 4 bytes");

template <typename Value>
std::vector<Value> read_raw4(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (!f)
        fail(std::string("cannot open ") + path);
    std::vector<Value> values;
    Value v;
    while (std::fread(&v, sizeof v, 1, f) == 1)
        values.push_back(v);
    std::fclose(f);
    return values;
}

template <typename Value>
void write_raw4(const std::vector<Value> &values, const char *path)
{
    FILE *f = std::fopen(path, "wb");
    if (!f)
        fail(std::string("cannot write ") + path);
    if (!values.empty())
        std::fwrite(values.data(), sizeof(Value), values.size(), f);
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

void picture_to(const std::vector<uint16_t> &values, const char *path)
{
    BITMAP *bmp = create_bitmap(700, 100);
    if (!bmp)
        fail("cannot create the picture");
    draw_picture(bmp, values.empty() ? nullptr : values.data(), static_cast<uint32_t>(values.size() / 2));
    write_ppm(bmp, path);
    destroy_bitmap(bmp);
}

// The wider forms by name: the bits of an integer form, 0 for float.
int form_bits(const std::string &form)
{
    if (form == "int24")
        return 24;
    if (form == "int32")
        return 32;
    if (form == "float")
        return 0;
    fail("no form '" + form + "' (int24, int32, float)");
}

// A signed 16-bit value in the unsigned form, held within 16 bits.
uint16_t unsigned_16(double v)
{
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return static_cast<uint16_t>(static_cast<uint16_t>(static_cast<int32_t>(v)) ^ 0x8000u);
}

// The wide values of IN.raw as the picture draws them, 16-bit, without dither.
std::vector<uint16_t> picture_values(const std::string &form, const char *path)
{
    const int bits = form_bits(form);
    std::vector<uint16_t> out;
    if (bits) {
        for (int32_t v : read_raw4<int32_t>(path))
            out.push_back(unsigned_16(static_cast<double>(v >> (bits - 16))));
    } else {
        for (float x : read_raw4<float>(path))
            out.push_back(std::isnan(x) ? uint16_t{0x8000} : unsigned_16(std::floor(double{x} * 32768.0)));
    }
    if (out.size() % 2)
        fail(std::string("odd number of values in ") + path);
    return out;
}

// The wide values of IN.raw as they are heard: 16-bit, dithered by place.
std::vector<uint16_t> heard_values(const std::string &form, const char *path)
{
    const int bits = form_bits(form);
    std::vector<uint16_t> out;
    if (bits) {
        const std::vector<int32_t> values = read_raw4<int32_t>(path);
        for (std::size_t k = 0; k < values.size(); ++k) {
            // v / 2^(B-16) and the dither's 1/65536 of an LSB: both exact in double.
            const double x16 = values[k] / std::ldexp(1.0, bits - 16);
            out.push_back(unsigned_16(std::floor(x16 + listening_dither(k) / 65536.0 + 0.5)));
        }
    } else {
        const std::vector<float> values = read_raw4<float>(path);
        for (std::size_t k = 0; k < values.size(); ++k) {
            const double x = values[k];
            if (std::isnan(x))
                out.push_back(0x8000);
            else if (x > 1.0)
                out.push_back(0xFFFF);
            else if (x < -1.0)
                out.push_back(0x0000);
            else
                out.push_back(unsigned_16(std::floor(x * 32768.0 + listening_dither(k) / 65536.0 + 0.5)));
        }
    }
    if (out.size() % 2)
        fail(std::string("odd number of values in ") + path);
    // A frame's two equal values are heard equal: the right takes the left's dither.
    if (bits) {
        const std::vector<int32_t> values = read_raw4<int32_t>(path);
        for (std::size_t k = 0; k + 1 < values.size(); k += 2)
            if (values[k] == values[k + 1])
                out[k + 1] = out[k];
    } else {
        const std::vector<float> values = read_raw4<float>(path);
        for (std::size_t k = 0; k + 1 < values.size(); k += 2)
            if (values[k] == values[k + 1])
                out[k + 1] = out[k];
    }
    return out;
}

// ---- sound files

struct sound_format {
    const char *name;
    int format;  // libsndfile's container | encoding
    int bits;    // of an integer encoding; 0: float (float, 64-bit float, lossy)
};

const sound_format formats[] = {
    {"wav-8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 8},
    {"wav-16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16},
    {"wav-24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24},
    {"wav-32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 32},
    {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
    {"wav-double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 0},
    {"wav-ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 16},
    {"wavex-24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 24},
    {"rf64-24", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 24},
    {"w64-24", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 24},
    {"aiff-8", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 8},
    {"aiff-16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 16},
    {"aiff-24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 24},
    {"aiff-32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 32},
    {"aiff-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
    {"caf-24", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 24},
    {"caf-float", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
    {"flac-8", SF_FORMAT_FLAC | SF_FORMAT_PCM_S8, 8},
    {"flac-16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16},
    {"flac-24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0},
};

const sound_format *format_named(const std::string &name)
{
    for (const sound_format &f : formats)
        if (name == f.name)
            return &f;
    std::string known;
    for (const sound_format &f : formats)
        known += std::string(known.empty() ? "" : ", ") + f.name;
    fail("no format '" + name + "' (" + known + ")");
}

void write_sound(const sound_format &fmt, int rate, int channels, const char *in, const char *out)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = fmt.format;
    if (!sf_format_check(&info))
        fail(std::string("libsndfile cannot write ") + fmt.name + " at " + std::to_string(rate) + " Hz with " +
             std::to_string(channels) + " channels");
    SNDFILE *file = sf_open(out, SFM_WRITE, &info);
    if (!file)
        fail(std::string("cannot write ") + out + ": " + sf_strerror(nullptr));
    sf_count_t written = 0, wanted = 0;
    if (fmt.bits) {
        std::vector<int32_t> values = read_raw4<int32_t>(in);
        wanted = static_cast<sf_count_t>(values.size());
        const int64_t low = -(int64_t{1} << (fmt.bits - 1));
        const int64_t high = (int64_t{1} << (fmt.bits - 1)) - 1;
        for (int32_t &v : values) {
            if (v < low || v > high)
                fail("a value of " + std::to_string(v) + " does not fit " + std::to_string(fmt.bits) + " bits");
            // libsndfile's int values hold a B-bit value in their top B bits.
            v = static_cast<int32_t>(static_cast<uint32_t>(v) << (32 - fmt.bits));
        }
        if (values.size() % channels)
            fail(std::string("the values in ") + in + " fill no whole frame");
        written = values.empty() ? 0 : sf_write_int(file, values.data(), wanted);
    } else {
        const std::vector<float> values = read_raw4<float>(in);
        wanted = static_cast<sf_count_t>(values.size());
        if (values.size() % channels)
            fail(std::string("the values in ") + in + " fill no whole frame");
        written = values.empty() ? 0 : sf_write_float(file, values.data(), wanted);
    }
    if (written != wanted)
        fail(std::string("writing ") + out + ": " + sf_strerror(file));
    if (sf_close(file) != 0)
        fail(std::string("closing ") + out);
}

void read_sound(const char *in, const char *out)
{
    SF_INFO info{};
    SNDFILE *file = sf_open(in, SFM_READ, &info);
    if (!file)
        fail(std::string("cannot read ") + in + ": " + sf_strerror(nullptr));
    const sound_format *fmt = nullptr;
    for (const sound_format &f : formats)
        if (f.format == info.format)
            fmt = &f;
    char other[64];
    std::snprintf(other, sizeof other, "other-0x%x-0x%x", info.format & SF_FORMAT_TYPEMASK,
                  info.format & SF_FORMAT_SUBMASK);
    int bits = 0;
    if (fmt) {
        bits = fmt->bits;
    } else {
        switch (info.format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8: bits = 8; break;
        case SF_FORMAT_PCM_16: bits = 16; break;
        case SF_FORMAT_PCM_24: bits = 24; break;
        case SF_FORMAT_PCM_32: bits = 32; break;
        default: bits = 0; break;
        }
    }
    const std::size_t block = 4096 * static_cast<std::size_t>(info.channels);
    sf_count_t frames = 0;
    if (bits) {
        std::vector<int32_t> values, part(block);
        for (;;) {
            const sf_count_t got = sf_readf_int(file, part.data(), 4096);
            if (got <= 0)
                break;
            frames += got;
            for (sf_count_t k = 0; k < got * info.channels; ++k)
                values.push_back(part[static_cast<std::size_t>(k)] >> (32 - bits));
        }
        write_raw4(values, out);
    } else {
        std::vector<float> values, part(block);
        for (;;) {
            const sf_count_t got = sf_readf_float(file, part.data(), 4096);
            if (got <= 0)
                break;
            frames += got;
            values.insert(values.end(), part.begin(), part.begin() + got * info.channels);
        }
        write_raw4(values, out);
    }
    sf_close(file);
    std::printf("%s %s%s %d %d %" PRId64 "\n", fmt ? fmt->name : other, bits ? "int" : "float",
                bits ? std::to_string(bits).c_str() : "", info.channels, info.samplerate, static_cast<int64_t>(frames));
}

// The twist's options and the range of columns START..STOP of the view [FIRST END] given in
// argv[at..], for a sample of `len` frames.
frame_range twist_args(char *argv[], int argc, int at, uint32_t len, twist_options &opt)
{
    opt.full_turn = to_int(argv[at + 2]) != 0;
    opt.right = to_int(argv[at + 3]) != 0;
    opt.transition = to_int(argv[at + 4]) != 0 ? twist_transition::linear : twist_transition::smooth;
    opt.n = to_int(argv[at + 5]);
    const frame_range view = argc == at + 8 ? frame_range{static_cast<uint32_t>(to_int(argv[at + 6])),
                                                          static_cast<uint32_t>(to_int(argv[at + 7]))}
                                            : whole_view(len);
    if (view.first > view.end || view.end > len)
        fail("the view lies outside the sample");
    return view_selection(view, to_int(argv[at]), to_int(argv[at + 1]));
}

}  // namespace

int main(int argc, char *argv[])
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        fail("cannot start the library");
    set_color_depth(32);
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "picture" && argc == 4) {
        picture_to(read_raw(argv[2]), argv[3]);
    } else if (what == "twist" && (argc == 10 || argc == 12)) {
        std::vector<uint16_t> values = read_raw(argv[2]);
        twist_options opt;
        const frame_range range = twist_args(argv, argc, 4, static_cast<uint32_t>(values.size() / 2), opt);
        const uint64_t clipped = twist_frames_reference(values.data(), range, opt);
        write_raw(values, argv[3]);
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu64 "\n", range.first, range.end, clipped);
    } else if (what == "twist-edged" && argc == 13) {
        // 16-bit values with fade edges and keeping under full scale (twist_plan.h, whose
        // unit tests hold it to effect.h's definitions).
        std::vector<uint16_t> values = read_raw(argv[2]);
        twist_options opt;
        const frame_range range = twist_args(argv, 10, 4, static_cast<uint32_t>(values.size() / 2), opt);
        opt.fade_ms = to_int(argv[10]);
        opt.fit = to_int(argv[11]) != 0;
        const twist_forecast fc = forecast_twist(form_int16, values.data(), range, opt, to_int(argv[12]));
        const uint64_t clipped = twist_planned(form_int16, values.data(), range, fc.plan, nullptr);
        if (clipped != fc.clipped)
            fail("the forecast's clip count is not the twist's");
        write_raw(values, argv[3]);
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu64 " %.9g %.17g\n", range.first, range.end, clipped,
                    static_cast<double>(fc.plan.gain), fc.peak);
    } else if (what == "twist-wide" && (argc == 11 || argc == 13)) {
        const int bits = form_bits(argv[2]);
        frame_range range{};
        uint64_t clipped = 0;
        twist_options opt;
        if (bits) {
            std::vector<int32_t> values = read_raw4<int32_t>(argv[3]);
            if (values.size() % 2)
                fail(std::string("odd number of values in ") + argv[3]);
            range = twist_args(argv, argc, 5, static_cast<uint32_t>(values.size() / 2), opt);
            clipped = twist_frames_int_reference(values.data(), range, opt, bits);
            write_raw4(values, argv[4]);
        } else {
            std::vector<float> values = read_raw4<float>(argv[3]);
            if (values.size() % 2)
                fail(std::string("odd number of values in ") + argv[3]);
            range = twist_args(argv, argc, 5, static_cast<uint32_t>(values.size() / 2), opt);
            clipped = twist_frames_float_reference(values.data(), range, opt);
            write_raw4(values, argv[4]);
        }
        std::printf("%" PRIu32 " %" PRIu32 " %" PRIu64 "\n", range.first, range.end, clipped);
    } else if (what == "picture-wide" && argc == 5) {
        picture_to(picture_values(argv[2], argv[3]), argv[4]);
    } else if (what == "heard" && argc == 5) {
        write_raw(heard_values(argv[2], argv[3]), argv[4]);
    } else if (what == "write" && argc == 7) {
        const int channels = to_int(argv[4]);
        if (channels < 1)
            fail("no channels");
        write_sound(*format_named(argv[2]), to_int(argv[3]), channels, argv[5], argv[6]);
    } else if (what == "read" && argc == 4) {
        read_sound(argv[2], argv[3]);
    } else {
        fail("usage: e2e_expect picture IN.raw OUT.ppm"
             " | twist IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]"
             " | twist-wide FORM IN.raw OUT.raw START STOP FULL RIGHT LINEAR N [FIRST END]"
             " | twist-edged IN.raw OUT.raw START STOP FULL RIGHT LINEAR N FADE_MS FIT RATE"
             " | picture-wide FORM IN.raw OUT.ppm | heard FORM IN.raw OUT.raw"
             " | write FORMAT RATE CHANNELS IN.raw OUT | read IN OUT.raw");
    }
    return 0;
}
END_OF_MAIN()
