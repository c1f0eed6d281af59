// Writes the fuzzer's starting corpus: small WAV files of the kinds the loader meets, the
// accepted ones and the refused ones, built with the same helpers as the loader's tests.
//
//     make_seeds FOLDER
#include "wav_fixtures.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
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
        {"rf64-claims-64-gib", rf64_wave(fmt_chunk(tag_pcm, 2, 44100, 16), uint64_t(1) << 36, pcm16(v))},
        {"list-info-entry-claims-fffffff8",
         riff_wave({fmt_chunk(tag_pcm, 2, 44100, 16), chunk_claiming("LIST", 20, entry_minus_8),
                    chunk("data", pcm16(v))})},
        {"list-unknown-kind-claims-fffffff8", raw_wave(0x4F0, unknown_list_minus_8)},
        {"list-all-ones", raw_wave(0x4F0, all_ones_list)},
        {"not-a-wav", bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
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
    for (const auto &[name, content] : seeds()) {
        try {
            write_file(folder + "/" + name + ".wav", content);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
    }
    return 0;
}
