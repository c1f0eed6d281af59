// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the fuzzers' starting corpus: small sound files of the kinds the loader meets, the
// accepted ones and the refused ones, built with the same helpers as the loader's tests; and for
// the writers, files with tags of every charset (a Latin-1 comment, a long title, a damaged tag)
// and float files holding values that are not numbers.
//
//     make_seeds FOLDER
#include "wav_fixtures.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace wavfix;

namespace {

bytes plain(uint32_t frames, unsigned channels = 2, uint32_t rate = 44100)
{
    return riff_wave({fmt_chunk(tag_pcm, static_cast<uint16_t>(channels), rate, 16),
                      chunk("data", pcm16(signal(frames, channels)))});
}

// RIFF <size> WAVE and then `rest` as it stands.
bytes raw_wave(uint32_t riff_size, const bytes &rest)
{
    bytes out;
    put_id(out, "RIFF");
    put_u32(out, riff_size);
    put_id(out, "WAVE");
    append(out, rest);
    return out;
}

bytes cut(bytes file, std::size_t size)
{
    file.resize(size);
    return file;
}

// A short mono or stereo file in a compressed encoding or another container, as libsndfile
// writes it.
bytes encoded(int subformat, int channels, uint32_t frames, int major = SF_FORMAT_WAV, int rate = 8000)
{
    char path[] = "/tmp/twirlix-seed.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = major | subformat;
    if (SNDFILE *sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE)) {
        const std::vector<int16_t> v = signal(frames, static_cast<unsigned>(channels));
        sf_writef_short(sf, v.data(), frames);
        sf_close(sf);
    } else {
        ::close(fd);
    }
    bytes content = read_file(path);
    ::unlink(path);
    return content;
}

// An INFO list of (id, text) entries, each text ending in its NUL.
bytes info_list(const std::vector<std::pair<const char *, std::string>> &entries)
{
    bytes list;
    put_id(list, "INFO");
    for (const auto &[id, text] : entries) {
        bytes body(text.begin(), text.end());
        body.push_back(0);
        append(list, chunk(id, body));
    }
    return list;
}

// A FLAC file whose comment, written by libsndfile as `marker`, is then overwritten in place
// with bytes that are not UTF-8: a tag damaged as another writer leaves it.
bytes flac_with_damaged_tag()
{
    const std::string marker = "damaged comment here";
    char path[] = "/tmp/twirlix-seed.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0)
        return {};
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    if (SNDFILE *sf = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE)) {
        sf_set_string(sf, SF_STR_COMMENT, marker.c_str());
        sf_set_string(sf, SF_STR_TITLE, "Caf\xC3\xA9");
        const std::vector<int16_t> v = signal(600);
        sf_writef_short(sf, v.data(), 600);
        sf_close(sf);
    } else {
        ::close(fd);
    }
    bytes content = read_file(path);
    ::unlink(path);
    const std::string damage = "\xFF\xFE\xC3(\xE2\x82\x01\xED\xA0\x80\xEF\xBF\xBE\xF8\x88\x80\x80\x80\xC0\xAF\x9D";
    const auto at = std::search(content.begin(), content.end(), marker.begin(), marker.end());
    if (at != content.end())
        std::copy(damage.begin(), damage.end(), at);
    return content;
}

// Seeds for the writers: tags of every charset, values that are not numbers.
std::vector<std::pair<std::string, bytes>> writer_seeds()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    std::vector<float> odd = {0.5f, nan, inf, -inf, -0.25f, 1e30f, -1e-38f, 2.0f};
    for (int k = 0; k < 120; ++k)
        odd.push_back(static_cast<float>(k % 7) / 7.0f - 0.5f);
    const std::vector<double> odd_doubles = {0.5, std::nan(""), 1e300, -1e300, -0.25, 0.0, 1.0, -1.0};
    const bytes tags_16 = chunk("LIST", info_list({{"INAM", std::string(1500, 'T')},
                                                   {"ICMT", "Caf\xE9 Ren\xE9 \x93quoted\x94"},
                                                   {"IART", "ctrl\x01\x1B\x7F\r\n"},
                                                   {"IGNR", "\x81\x8D\x8F\x90\x9D"},
                                                   {"ISFT", "Recorder \xEF\xBF\xBF"}}));
    const bytes tags_24 = chunk("LIST", info_list({{"INAM", "Ren\xC3\xA9 \xE2\x80\x94"}, {"ICRD", "2026"},
                                                   {"IPRD", "\xC3"}}));
    return {
        {"tagged-latin1-long-title",
         riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), tags_16, chunk("data", pcm16(signal(300)))})},
        {"tagged-mono-24", riff_wave({fmt_chunk(tag_pcm, 1, 48000, 24), tags_24,
                                      chunk("data", pcm_le(wide_signal(301, 24), 3))})},
        {"tagged-flac-damaged", flac_with_damaged_tag()},
        {"float-not-numbers", riff_wave({fmt_chunk(tag_float, 2, 44100, 32), tags_24, chunk("data", float_le(odd))})},
        {"float-mono-not-numbers", riff_wave({fmt_chunk(tag_float, 1, 48000, 32), chunk("data", float_le(odd))})},
        {"double-not-numbers", riff_wave({fmt_chunk(tag_float, 2, 22050, 64), chunk("data", float_le(odd_doubles))})},
    };
}

// A cue chunk of three points in 300 frames, and a LIST adtl chunk labelling two of them (one
// label of odd length, one of even), as other editors write them.
bytes cue_chunk_of_three()
{
    bytes body;
    put_u32(body, 3);
    for (uint32_t id = 1; id <= 3; ++id) {
        put_u32(body, id);
        put_u32(body, 100 * id - 50);
        put_id(body, "data");
        put_u32(body, 0);
        put_u32(body, 0);
        put_u32(body, 100 * id - 50);
    }
    return chunk("cue ", body);
}

bytes labels_of_two()
{
    bytes body;
    put_id(body, "adtl");
    const char *const labels[] = {"Verse", "Chorus"};
    for (uint32_t id = 1; id <= 2; ++id) {
        bytes label;
        put_u32(label, id);
        label.insert(label.end(), labels[id - 1], labels[id - 1] + std::strlen(labels[id - 1]) + 1);
        append(body, chunk("labl", label));
    }
    return chunk("LIST", body);
}

// An RF64 of `values` with the cue points and labels after its data, its ds64 size counting them.
bytes rf64_with_cues(const std::vector<int16_t> &values)
{
    bytes file = rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), values.size() * 2, pcm16(values));
    append(file, cue_chunk_of_three());
    append(file, labels_of_two());
    const uint64_t riff_size = file.size() - 8;
    for (int k = 0; k < 8; ++k)
        file[20 + k] = static_cast<uint8_t>(riff_size >> (8 * k));
    return file;
}

std::vector<std::pair<std::string, bytes>> seeds()
{
    const auto v = signal(300);
    bytes list;  // an INFO list of odd size, so its chunk carries a pad byte
    put_id(list, "INFO");
    append(list, chunk("INAM", bytes{'t', 'w', 'i', 's', 't', 0, 'x'}));
    bytes odd_byte{0x41, 0x42, 0x43};
    bytes fact;
    put_u32(fact, 300);

    // LIST chunks whose entries claim sizes that wrap around: libsndfile 1.2.0 goes round its
    // LIST parsing forever on these, so the loader must not hand them to it as they are.
    bytes entry_minus_8;  // an INFO entry of unknown name claiming 0xFFFFFFF8 bytes
    put_id(entry_minus_8, "INFO");
    put_id(entry_minus_8, "INA\xbc");
    put_u32(entry_minus_8, 0xFFFFFFF8u);
    append(entry_minus_8, bytes{'t', 'w', 'i', 's', 't', 0, 'x', 0});
    bytes unknown_list_minus_8;  // a LIST of unknown kind, the same claim right after it
    put_id(unknown_list_minus_8, "LIST");
    put_u32(unknown_list_minus_8, 0x20);
    put_id(unknown_list_minus_8, "XXXX");
    put_u32(unknown_list_minus_8, 0xFFFFFFF8u);
    bytes all_ones_list;  // a LIST whose size, kind, entry name and entry size are all ones
    put_id(all_ones_list, "LIST");
    append(all_ones_list, bytes(16, 0xFF));
    put_u32(all_ones_list, 0xFFFFFFEFu);

    return {
        {"plain-0-frames", plain(0)},
        {"plain-1-frame", plain(1)},
        {"plain-7-frames", plain(7)},
        {"plain-300-frames", plain(300)},
        {"plain-4000-frames", plain(4000)},
        {"plain-8000-hz", plain(50, 2, 8000)},
        {"extensible", riff_wave({fmt_extensible_chunk(2, 44100, 16), chunk("data", pcm16(v))})},
        {"list-chunk-with-pad", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("LIST", list),
                                           chunk("data", pcm16(v))})},
        {"odd-unknown-chunk", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk("junk", odd_byte),
                                         chunk("fact", fact), chunk("data", pcm16(v))})},
        {"data-length-ffffffff", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16),
                                            chunk_claiming("data", 0xFFFFFFFFu, pcm16(v))},
                                           0xFFFFFFFF)},
        {"data-length-too-long", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16),
                                            chunk_claiming("data", 0x7FFFF000u, pcm16(v))})},
        {"truncated-in-data", cut(plain(300), 44 + 4 * 150 + 3)},
        {"truncated-in-header", cut(plain(300), 30)},
        {"data-before-fmt", riff_wave({chunk("data", pcm16(v)), fmt_chunk(tag_pcm, 2, 44100, 16)})},
        {"mono-16", plain(300, 1)},
        {"six-channels-16", plain(100, 6)},
        {"stereo-8", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 8), chunk("data", bytes(600, 0x80))})},
        {"stereo-24", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 24), chunk("data", bytes(1800, 0x11))})},
        {"extensible-24", riff_wave({fmt_extensible_chunk(2, 44100, 24), chunk("data", bytes(1800, 0))})},
        {"stereo-float", riff_wave({fmt_chunk(tag_float, 2, 44100, 32), chunk("data", bytes(2400, 0))})},
        {"stereo-ulaw", riff_wave({fmt_chunk(tag_ulaw, 2, 8000, 8), chunk("data", bytes(600, 0xFF))})},
        {"rate-zero", riff_wave({fmt_chunk(tag_pcm, 2, 0, 16), chunk("data", pcm16(v))})},
        {"rf64", rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), v.size() * 2, pcm16(v))},
        {"cues-and-labels", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), cue_chunk_of_three(), chunk("data", pcm16(v)),
                                       labels_of_two()})},
        {"rf64-cues-and-labels", rf64_with_cues(v)},
        {"rf64-claims-64-gib", rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), uint64_t(1) << 36, pcm16(v))},
        {"list-info-entry-claims-fffffff8",
         riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("LIST", 20, entry_minus_8),
                    chunk("data", pcm16(v))})},
        {"list-unknown-kind-claims-fffffff8", raw_wave(0x4F0, unknown_list_minus_8)},
        {"list-all-ones", raw_wave(0x4F0, all_ones_list)},
        {"not-a-wav", bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
        // The kinds that convert to 16-bit stereo.
        {"stereo-24-signal", riff_wave({fmt_chunk(tag_pcm, 2, 48000, 24), chunk("data", pcm_le(wide_signal(600, 24), 3))})},
        {"mono-24-signal", riff_wave({fmt_chunk(tag_pcm, 1, 44100, 24), chunk("data", pcm_le(wide_signal(301, 24), 3))})},
        {"stereo-32-signal", riff_wave({fmt_chunk(tag_pcm, 2, 44100, 32), chunk("data", pcm_le(wide_signal(600, 32), 4))})},
        {"mono-8-signal", riff_wave({fmt_chunk(tag_pcm, 1, 8000, 8), chunk("data", pcm_le(wide_signal(301, 8), 1))})},
        {"stereo-float-beyond-full-scale",
         riff_wave({fmt_chunk(tag_float, 2, 44100, 32),
                    chunk("data", float_le(std::vector<float>{1, -1, 1.5f, -2, 0.25f, -0.75f, 1e30f, -1e-30f}))})},
        {"mono-double-beyond-full-scale",
         riff_wave({fmt_chunk(tag_float, 1, 44100, 64),
                    chunk("data", float_le(std::vector<double>{1, -1, 1.5, -2, 0.25, -0.75, 1e300, -1e-300}))})},
        {"mono-alaw", riff_wave({fmt_chunk(tag_alaw, 1, 8000, 8), chunk("data", pcm_le(wide_signal(301, 8), 1))})},
        {"mono-ulaw", riff_wave({fmt_chunk(tag_ulaw, 1, 8000, 8), chunk("data", pcm_le(wide_signal(301, 8), 1))})},
        {"rf64-mono-24", rf64_wave(fmt_chunk(tag_pcm, 1, 44100, 24), 300 * 3, pcm_le(wide_signal(300, 24), 3))},
        {"stereo-ima-adpcm", encoded(SF_FORMAT_IMA_ADPCM, 2, 1200)},
        {"mono-ms-adpcm", encoded(SF_FORMAT_MS_ADPCM, 1, 1200)},
        {"mono-gsm610", encoded(SF_FORMAT_GSM610, 1, 640)},
        {"mono-g721", encoded(SF_FORMAT_G721_32, 1, 600)},
        // Other containers, each held at its own precision.
        {"flac-24", encoded(SF_FORMAT_PCM_24, 2, 600, SF_FORMAT_FLAC)},
        {"flac-mono-16", encoded(SF_FORMAT_PCM_16, 1, 600, SF_FORMAT_FLAC)},
        {"aiff-24", encoded(SF_FORMAT_PCM_24, 2, 300, SF_FORMAT_AIFF)},
        {"caf-float", encoded(SF_FORMAT_FLOAT, 2, 300, SF_FORMAT_CAF)},
        {"w64-24", encoded(SF_FORMAT_PCM_24, 2, 300, SF_FORMAT_W64)},
        {"ogg-vorbis", encoded(SF_FORMAT_VORBIS, 2, 2000, SF_FORMAT_OGG, 44100)},
        {"opus", encoded(SF_FORMAT_OPUS, 1, 2000, SF_FORMAT_OGG, 48000)},
        {"mp3", encoded(SF_FORMAT_MPEG_LAYER_III, 2, 2000, SF_FORMAT_MPEG, 44100)},
        {"three-channels-24", riff_wave({fmt_chunk(tag_pcm, 3, 44100, 24), chunk("data", pcm_le(wide_signal(300, 24), 3))})},
    };
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
        std::perror(folder.c_str());
        return 1;
    }
    std::vector<std::pair<std::string, bytes>> all = seeds();
    for (auto &seed : writer_seeds())
        all.push_back(std::move(seed));
    // The headers that the loader refuses before libsndfile sees them, so that the fuzzer starts
    // from each of those refusals too; all but the one that spends the open's whole budget of
    // reads: some 30 ms an input, it and its mutants took most of the fuzzer's minute (600 inputs
    // a second with it, 6,000 without). The unit tests load it.
    for (const looping_header &h : looping_headers())
        if (std::string(h.name) != "mpeg_frame_heads_without_frames")
            all.emplace_back(std::string("looping-header-") + h.name, h.damaged);
    for (const auto &[name, content] : all) {
        try {
            write_file(folder + "/" + name + ".wav", content);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}
