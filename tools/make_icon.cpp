// SPDX-License-Identifier: GPL-3.0-or-later
// Draws the program's icon, a twisted pair of strands (the left and right channels) on a
// rounded square, and writes it as an RGBA PNG of the given size.
//
//   make_icon SIZE OUTPUT.png
//
// The PNG is written with a small writer of its own: the image data goes into "stored" deflate
// blocks, which need no compression library.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double pi = 3.14159265358979323846;

struct rgba {
    double r, g, b, a;
};

// ---- the picture, in unit coordinates: u to the right, v downwards, both 0 .. 1 ----

bool inside_rounded_square(double u, double v)
{
    const double margin = 0.04, radius = 0.18;
    const double lo = margin + radius, hi = 1.0 - margin - radius;
    const double cu = std::fmin(std::fmax(u, lo), hi);
    const double cv = std::fmin(std::fmax(v, lo), hi);
    if (u < margin || u > 1.0 - margin || v < margin || v > 1.0 - margin)
        return false;
    return (u - cu) * (u - cu) + (v - cv) * (v - cv) <= radius * radius;
}

// The two strands wind around the middle line like a helix seen from the side: strand s (0 or
// 1) sits at v = 0.5 + sign * amplitude * cos(theta) at depth sign * sin(theta).
constexpr double strand_left = 0.14, strand_right = 0.86;
constexpr double amplitude = 0.22;
constexpr double turns = 1.25;

double theta_at(double u)
{
    return 2.0 * pi * turns * (u - strand_left) / (strand_right - strand_left);
}

rgba sample(double u, double v, double half_width)
{
    if (!inside_rounded_square(u, v))
        return {0, 0, 0, 0};
    // Background: deep blue, a little lighter at the top.
    const rgba top{0.16, 0.22, 0.45, 1}, bottom{0.07, 0.09, 0.22, 1};
    rgba c{top.r + (bottom.r - top.r) * v, top.g + (bottom.g - top.g) * v,
           top.b + (bottom.b - top.b) * v, 1};
    // A faint centre line, where a mono sound would sit.
    if (std::fabs(v - 0.5) < half_width * 0.25 && u > strand_left && u < strand_right)
        c = {c.r + 0.12, c.g + 0.12, c.b + 0.15, 1};

    if (u < strand_left - half_width || u > strand_right + half_width)
        return c;
    const double uc = std::fmin(std::fmax(u, strand_left), strand_right);
    const double theta = theta_at(uc);
    const double dtheta = 2.0 * pi * turns / (strand_right - strand_left);
    const rgba colour[2] = {{1.00, 0.55, 0.15, 1}, {0.25, 0.85, 1.00, 1}};  // left, right
    int best = -1;
    double best_depth = -2.0;
    for (int s = 0; s < 2; ++s) {
        const double sign = s == 0 ? 1.0 : -1.0;
        const double y = 0.5 + sign * amplitude * std::cos(theta);
        const double slope = -sign * amplitude * dtheta * std::sin(theta);
        // Distance across the strand, with round ends beyond the first and last column.
        const double du = u - uc;
        const double across = (v - y) / std::sqrt(1.0 + slope * slope);
        const double dist = std::sqrt(du * du + across * across);
        const double depth = sign * std::sin(theta);
        if (dist <= half_width && depth > best_depth) {
            best = s;
            best_depth = depth;
        }
    }
    if (best < 0)
        return c;
    const double shade = 0.55 + 0.45 * (best_depth + 1.0) / 2.0;
    return {colour[best].r * shade, colour[best].g * shade, colour[best].b * shade, 1};
}

// ---- PNG ----

uint32_t crc32(const unsigned char *data, size_t n, uint32_t crc = 0)
{
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t adler32(const std::vector<unsigned char> &data)
{
    uint32_t a = 1, b = 0;
    for (unsigned char byte : data) {
        a = (a + byte) % 65521u;
        b = (b + a) % 65521u;
    }
    return (b << 16) | a;
}

void put32(std::vector<unsigned char> &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(v >> shift));
}

void chunk(std::vector<unsigned char> &png, const char *type, const std::vector<unsigned char> &body)
{
    put32(png, static_cast<uint32_t>(body.size()));
    std::vector<unsigned char> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put32(png, crc32(typed.data(), typed.size()));
}

// A zlib stream holding `raw` in stored (uncompressed) deflate blocks of at most 65535 bytes.
std::vector<unsigned char> zlib_stored(const std::vector<unsigned char> &raw)
{
    std::vector<unsigned char> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n & 0xFF));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n & 0xFF));
        z.push_back(static_cast<unsigned char>((~n >> 8) & 0xFF));
        z.insert(z.end(), raw.begin() + static_cast<long>(pos), raw.begin() + static_cast<long>(pos + n));
        pos += n;
    } while (pos < raw.size());
    put32(z, adler32(raw));
    return z;
}

unsigned char to_byte(double x)
{
    return static_cast<unsigned char>(std::lround(std::fmin(std::fmax(x, 0.0), 1.0) * 255.0));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 8 || size > 1024) {
        std::fprintf(stderr, "%s: size must be 8 .. 1024\n", argv[0]);
        return 2;
    }

    // Each pixel averages 4 x 4 samples, so edges are smooth at every size.
    constexpr int ss = 4;
    const double half_width = std::fmax(0.035, 0.9 / size);
    std::vector<unsigned char> raw;
    raw.reserve(static_cast<size_t>(size) * (4 * static_cast<size_t>(size) + 1));
    for (int y = 0; y < size; ++y) {
        raw.push_back(0);  // filter: none
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy)
                for (int sx = 0; sx < ss; ++sx) {
                    const double u = (x + (sx + 0.5) / ss) / size;
                    const double v = (y + (sy + 0.5) / ss) / size;
                    const rgba c = sample(u, v, half_width);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            // Colours are averaged weighted by coverage (straight, not premultiplied, alpha).
            raw.push_back(to_byte(a > 0 ? r / a : 0));
            raw.push_back(to_byte(a > 0 ? g / a : 0));
            raw.push_back(to_byte(a > 0 ? b / a : 0));
            raw.push_back(to_byte(a / (ss * ss)));
        }
    }

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> ihdr;
    put32(ihdr, static_cast<uint32_t>(size));
    put32(ihdr, static_cast<uint32_t>(size));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, no filter, no interlace
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", zlib_stored(raw));
    chunk(png, "IEND", {});

    std::FILE *out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    const bool ok = std::fwrite(png.data(), 1, png.size(), out) == png.size();
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "%s: writing %s failed\n", argv[0], argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
