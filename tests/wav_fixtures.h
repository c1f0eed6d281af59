// SPDX-License-Identifier: GPL-3.0-or-later
// WAV files built byte by byte for the tests, and a scratch folder to put them in.
#pragma once
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace wavfix {

using bytes = std::vector<uint8_t>;

inline void put_u16(bytes &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

inline void put_u32(bytes &out, uint32_t v)
{
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

inline void put_u64(bytes &out, uint64_t v)
{
    put_u32(out, static_cast<uint32_t>(v & 0xFFFFFFFFu));
    put_u32(out, static_cast<uint32_t>(v >> 32));
}

inline void put_id(bytes &out, const char *id) { out.insert(out.end(), id, id + 4); }

inline void append(bytes &out, const bytes &more) { out.insert(out.end(), more.begin(), more.end()); }

// A chunk as RIFF wants it: id, size, body and a pad byte after an odd-sized body.
inline bytes chunk(const char *id, const bytes &body)
{
    bytes out;
    put_id(out, id);
    put_u32(out, static_cast<uint32_t>(body.size()));
    append(out, body);
    if (body.size() % 2)
        out.push_back(0);
    return out;
}

// A chunk whose header claims `declared` bytes whatever the body holds, with no pad: a data
// chunk left by a writer that streamed, or a file cut short.
inline bytes chunk_claiming(const char *id, uint32_t declared, const bytes &body)
{
    bytes out;
    put_id(out, id);
    put_u32(out, declared);
    append(out, body);
    return out;
}

enum : uint16_t { tag_pcm = 1, tag_float = 3, tag_alaw = 6, tag_ulaw = 7, tag_extensible = 0xFFFE };

// The 16-byte "fmt " chunk of WAVE_FORMAT_PCM and its relatives.
inline bytes fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint32_t align = channels * ((bits + 7u) / 8u);
    bytes body;
    put_u16(body, tag);
    put_u16(body, channels);
    put_u32(body, rate);
    put_u32(body, rate * align);
    put_u16(body, align);
    put_u16(body, bits);
    return chunk("fmt ", body);
}

// WAVE_FORMAT_EXTENSIBLE with an integer-PCM subformat.
inline bytes fmt_extensible_chunk(uint16_t channels, uint32_t rate, uint16_t bits)
{
    const uint32_t align = channels * ((bits + 7u) / 8u);
    bytes body;
    put_u16(body, tag_extensible);
    put_u16(body, channels);
    put_u32(body, rate);
    put_u32(body, rate * align);
    put_u16(body, static_cast<uint16_t>(align));
    put_u16(body, bits);
    put_u16(body, 22);             // cbSize
    put_u16(body, bits);           // valid bits per sample
    put_u32(body, channels == 2 ? 0x3 : 0);  // front left, front right
    // KSDATAFORMAT_SUBTYPE_PCM: 00000001-0000-0010-8000-00aa00389b71
    const uint8_t pcm_guid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), pcm_guid, pcm_guid + 16);
    return chunk("fmt ", body);
}

// "RIFF" <size> "WAVE" and the chunks; the size is the true one unless `riff_size` is given.
inline bytes riff_wave(const std::vector<bytes> &chunks, int64_t riff_size = -1)
{
    bytes inner;
    for (const bytes &c : chunks)
        append(inner, c);
    bytes out;
    put_id(out, "RIFF");
    put_u32(out, riff_size >= 0 ? static_cast<uint32_t>(riff_size) : static_cast<uint32_t>(inner.size() + 4));
    put_id(out, "WAVE");
    append(out, inner);
    return out;
}

// RF64: the sizes live in a ds64 chunk; the RIFF and data sizes read 0xFFFFFFFF.
inline bytes rf64_wave(const bytes &fmt, uint64_t data_bytes, const bytes &data_body)
{
    const uint64_t riff_size = 4 + (8 + 28) + fmt.size() + 8 + data_bytes;
    bytes ds64;
    put_u64(ds64, riff_size);
    put_u64(ds64, data_bytes);
    put_u64(ds64, data_bytes / 4);  // sample count; only read for some files
    put_u32(ds64, 0);               // no table
    bytes out;
    put_id(out, "RF64");
    put_u32(out, 0xFFFFFFFFu);
    put_id(out, "WAVE");
    append(out, chunk("ds64", ds64));
    append(out, fmt);
    append(out, chunk_claiming("data", 0xFFFFFFFFu, data_body));
    return out;
}

// Little-endian 16-bit values.
inline bytes pcm16(const std::vector<int16_t> &values)
{
    bytes out;
    out.reserve(values.size() * 2);
    for (int16_t v : values)
        put_u16(out, static_cast<uint16_t>(v));
    return out;
}

// A test signal of `frames` frames x `channels` values: the extremes and silence first, then a
// scramble that reaches all over the range and differs from frame to frame.
inline std::vector<int16_t> signal(uint32_t frames, unsigned channels = 2)
{
    static const int16_t head[][2] = {{-32768, 32767}, {0, 0}, {32767, -32768}, {-1, 1}};
    std::vector<int16_t> out;
    out.reserve(static_cast<std::size_t>(frames) * channels);
    for (uint32_t i = 0; i < frames; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            if (i < 4 && c < 2) {
                out.push_back(head[i][c]);
            } else {
                const uint32_t x = (i * 2654435761u) ^ (c * 0x9E3779B9u) ^ (i >> 3);
                out.push_back(static_cast<int16_t>(static_cast<uint16_t>(x >> 11)));
            }
        }
    }
    return out;
}

// Little-endian integer values of `width` bytes (1 to 4), each cut to its low bytes as it stands:
// for 8-bit files, pass the unsigned bytes (0..255) themselves.
inline bytes pcm_le(const std::vector<int32_t> &values, unsigned width)
{
    bytes out;
    out.reserve(values.size() * width);
    for (int32_t v : values)
        for (unsigned k = 0; k < width; ++k)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k)));
    return out;
}

// Little-endian IEEE floats of 4 or 8 bytes.
template <typename Float>
inline bytes float_le(const std::vector<Float> &values)
{
    bytes out;
    for (Float v : values) {
        uint8_t raw[sizeof(Float)];
        std::memcpy(raw, &v, sizeof raw);  // the machines this runs on are little-endian
        out.insert(out.end(), raw, raw + sizeof raw);
    }
    return out;
}

// `count` values of `bits` bits (2 to 32) that reach all over their range: the extremes and
// silence first, then a scramble that differs from value to value.
inline std::vector<int32_t> wide_signal(std::size_t count, unsigned bits)
{
    const int64_t top = (int64_t(1) << (bits - 1)) - 1;
    const int64_t head[] = {-top - 1, top, 0, -1, 1, top, -top - 1};
    std::vector<int32_t> out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < sizeof head / sizeof head[0]) {
            out.push_back(static_cast<int32_t>(head[i]));
            continue;
        }
        const uint64_t x = (uint64_t(i) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(i) >> 5);
        out.push_back(static_cast<int32_t>(static_cast<int64_t>(x >> (64 - bits)) - top - 1));
    }
    return out;
}

// The program's unsigned form of signed file values.
inline std::vector<uint16_t> unsigned_form(const std::vector<int16_t> &values)
{
    std::vector<uint16_t> out;
    out.reserve(values.size());
    for (int16_t v : values)
        out.push_back(static_cast<uint16_t>(static_cast<uint16_t>(v) ^ 0x8000u));
    return out;
}

// Headers that the loader refuses as ones libsndfile 1.2.0 would not return from: one for each
// place where its walk of a header finds the library's place going back, and one that spends
// the budget of reads its open is held to. Each has a repaired twin that differs only in the
// damage.
struct looping_header {
    const char *name;
    bytes damaged;
    bytes repaired;
};

// Puts `v` little-endian at byte `at` of `file`, over what was there.
inline void patch_u32(bytes &file, std::size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        file.at(at + k) = static_cast<uint8_t>(v >> (8 * k));
}

inline std::vector<looping_header> looping_headers()
{
    const bytes fmt = fmt_chunk(tag_pcm, 2, 44100, 16);
    const bytes data(32, 0);
    // In rf64_wave's layout: the ds64 chunk's size, and its table length after three sizes.
    constexpr std::size_t ds64_size_at = 16, ds64_table_at = 20 + 3 * 8;
    bytes junk_then_fmt = chunk("JUNK", bytes(4, 0));
    append(junk_then_fmt, fmt);
    const bytes rf64 = rf64_wave(fmt, data.size(), data);
    const bytes rf64_with_junk = rf64_wave(junk_then_fmt, data.size(), data);

    std::vector<looping_header> cases;
    // An acid chunk at the end, cut short of its 24 bytes of fields: the library jumps back over
    // the fields it could not read, to before the chunk.
    cases.push_back({"wav_acid_chunk_cut_short",
                     riff_wave({fmt, chunk("data", data), chunk_claiming("acid", 0, bytes(8, 0))}),
                     riff_wave({fmt, chunk("data", data), chunk("acid", bytes(24, 0))})});
    // A ds64 table of 0xFFFFFFF0 bytes: skipping it goes 16 bytes back.
    cases.push_back({"rf64_ds64_table_claiming_fffffff0", rf64, rf64});
    patch_u32(cases.back().damaged, ds64_table_at, 0xFFFFFFF0u);
    // A ds64 chunk claiming 0xFFFFFFF0 bytes: skipping what it holds after its fields goes back.
    cases.push_back({"rf64_ds64_claiming_fffffff0", rf64_with_junk, rf64_with_junk});
    patch_u32(cases.back().damaged, ds64_size_at, 0xFFFFFFF0u);
    // A LIST chunk at the end, cut inside its size: the library reads no kind and jumps back 4.
    cases.push_back({"rf64_list_cut_inside_its_size", rf64, rf64});
    append(cases.back().damaged, bytes{'L', 'I', 'S', 'T', 0, 0});
    append(cases.back().repaired, chunk("LIST", bytes{'I', 'N', 'F', 'O'}));
    // MPEG frame heads with no frame between them: the decoder looks for a frame at every byte,
    // a few reads each, far more than a header of this size takes. A short run of them is only
    // not readable.
    bytes heads;
    for (int k = 0; k < 12288; ++k)
        append(heads, bytes{0xFF, 0xFB, 0x90, 0x00});
    cases.push_back({"mpeg_frame_heads_without_frames", heads, bytes(heads.begin(), heads.begin() + 4096)});
    return cases;
}

inline void write_file(const std::string &path, const bytes &content)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    const std::size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
    const bool ok = written == content.size() && std::fclose(f) == 0;
    if (!ok)
        throw std::runtime_error("cannot write " + path);
}

inline bytes read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder, without "." and "..".
inline std::vector<std::string> list_folder(const std::string &path)
{
    std::vector<std::string> names;
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

// A fresh folder under /tmp, removed with everything in it at the end of its scope.
class scratch_folder {
public:
    scratch_folder()
    {
        char pattern[] = "/tmp/twirlix-test.XXXXXX";
        if (!::mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~scratch_folder()
    {
        ::nftw(path_.c_str(),
               [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); },
               16, FTW_DEPTH | FTW_PHYS);
    }
    scratch_folder(const scratch_folder &) = delete;
    scratch_folder &operator=(const scratch_folder &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace wavfix
