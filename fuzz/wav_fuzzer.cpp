// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target for the loader: every input is handed to open_wav() as a file and, when its
// header is taken, read by read_wav(), as a load that the user agreed to convert.
//
// What must hold for any input, beyond what the sanitizers check (no bad access, no undefined
// behaviour, no leak, no single allocation over -malloc_limit_mb):
//   - a refusal always says why;
//   - an accepted sample has a valid rate and holds no more frames than the file's bytes could
//     fill in its encoding; it is held in the form its encoding names
//     (held_form), with wider values of their own exactly when that form is wider than 16 bits;
//     every one of its values, and of the wider ones, can be read; a mono file gives two equal
//     channels (of the wider values, for a wider form); nothing is clamped;
//   - while the loader runs, the memory it holds at any moment stays within what the input's
//     frames take as 16-bit stereo and, for a wider form, as two 4-byte values a frame (for an
//     uncompressed file, bounded by the input's size; for a compressed one, by room for 64
//     frames a byte of it or twice the frames it gave, and half that again while room is
//     added), the block that a direct 24-bit read goes through, and what libsndfile keeps for any open file, however small, and for a decoder;
//     no single allocation passes 2 MB, or the storage if that is more (a compressed file fills
//     more than its own size). libsndfile runs in this process: for a compressed file its
//     decoder may set up more than that (IMA ADPCM blocks, FLAC metadata and frames) before the
//     loader can refuse the file or as it reads it, so the input is first opened and read with
//     libsndfile alone, and what that takes raises both bounds.
#include "sndfile_guard.h"
#include "wavfile.h"

#include <sanitizer/allocator_interface.h>
#include <sndfile.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What libsndfile holds for an open file however small: its private state (about 11 KiB) and
// a header buffer that grows to what a chunk's header claims, up to about 100 KiB...
constexpr std::size_t library_state = 128 * 1024;
// ...and, for a WAVE_FORMAT_EXTENSIBLE header, a channel map of 4 bytes for each channel that
// the header claims, up to 65535, reserved before libsndfile refuses more than it supports.
constexpr std::size_t channel_map = 65535 * 4;
// ...and, while a compressed file is read, its decoder's buffers (a FLAC frame of 65535 values
// of 8 channels, mpg123's and Vorbis' tables).
constexpr std::size_t decoder_state = 4 << 20;
// No allocation of the loader's own may pass this, whatever the header claims: a decoder's
// largest buffer.
constexpr std::size_t largest_allocation = 2 << 20;
// A direct 24-bit read goes through a block of this many bytes.
constexpr std::size_t direct_24_block = (1 << 14) * 6;

bool compressed(const wav_kind &kind)
{
    if (kind.major == SF_FORMAT_FLAC || kind.major == SF_FORMAT_OGG || kind.major == SF_FORMAT_MPEG)
        return true;
    switch (kind.subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE: return false;
    default: return true;
    }
}

// The most frames a file of `size` bytes can hold in the encoding `kind` names: its bytes over
// those of a frame; for a compressed encoding 5 frames a byte for ADPCM and GSM (GSM 6.10 holds
// 320 frames in 65 bytes, ADPCM at most 2 a byte), 8192 for FLAC, ALAC, Ogg and MPEG (a frame of
// silence takes a few bytes for thousands of frames), 8 for the rest.
uint64_t most_frames(const wav_kind &kind, uint64_t size)
{
    int value_bytes = 0;
    switch (kind.subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: value_bytes = 1; break;
    case SF_FORMAT_PCM_16: value_bytes = 2; break;
    case SF_FORMAT_PCM_24: value_bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: value_bytes = 4; break;
    case SF_FORMAT_DOUBLE: value_bytes = 8; break;
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: return 5 * size;
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return 8192 * size;
    default: return 8 * size;
    }
    if (compressed(kind))
        return 8192 * size;
    return size / static_cast<uint64_t>(value_bytes * std::max(kind.channels, 1));
}

int input_fd = -1;
uint64_t input_size = 0;
std::string input_path;
volatile unsigned checksum;  // keeps the reads of the sample's values

// The heap held by the loader while it runs: bytes allocated minus bytes freed since it began,
// and the most of that at any moment.
bool counting = false;
std::ptrdiff_t held = 0;
std::ptrdiff_t most_held = 0;
std::size_t largest = 0;

void on_malloc(const volatile void *, std::size_t size)
{
    if (!counting)
        return;
    held += static_cast<std::ptrdiff_t>(size);
    if (held > most_held)
        most_held = held;
    largest = std::max(largest, size);
}

void on_free(const volatile void *ptr)
{
    if (counting && ptr)
        held -= static_cast<std::ptrdiff_t>(__sanitizer_get_allocated_size(const_cast<const void *>(ptr)));
}

[[noreturn]] void fail(const char *what, std::size_t size, long long value);

bool source_was_taken(const wav_kind &kind) { return kind.channels > 0; }

void start_counting()
{
    held = 0;
    most_held = 0;
    largest = 0;
    counting = true;
}

// What libsndfile alone holds at most, and its largest allocation, while it opens the input and
// reads it through (unless the loader's guards say that it would never return).
void library_alone(std::size_t &most, std::size_t &single)
{
    most = 0;
    single = 0;
    if (find_sndfile_hazard(input_fd, input_size) != sndfile_hazard::none)
        return;
    // A descriptor of its own at the start of the file: libsndfile closes it when the open fails.
    const int fd = ::open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the input file", static_cast<std::size_t>(input_size), errno);
    // Its decoder's buffers come as it decodes: the file is read to its end too, as floats (as
    // wide as any read of the loader), through a block set aside before the count starts.
    static float block[2 * 4096];
    start_counting();
    SF_INFO info{};
    if (SNDFILE *sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE)) {
        if (info.channels >= 1 && info.channels <= 2)
            while (sf_readf_float(sf, block, 4096) > 0) {
            }
        sf_close(sf);
    }
    counting = false;
    most = static_cast<std::size_t>(most_held);
    single = largest;
}

[[noreturn]] void fail(const char *what, std::size_t size, long long value)
{
    std::fprintf(stderr, "wav_fuzzer: %s (input of %zu bytes: %lld)\n", what, size, value);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The input lives in an anonymous file in memory that the loader opens by path.
    input_fd = ::memfd_create("wav_fuzzer_input", MFD_CLOEXEC);
    if (input_fd < 0) {
        std::perror("wav_fuzzer: memfd_create");
        std::exit(1);
    }
    input_path = "/proc/self/fd/" + std::to_string(input_fd);
    if (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) == 0) {
        std::fprintf(stderr, "wav_fuzzer: cannot watch allocations\n");
        std::exit(1);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (::ftruncate(input_fd, 0) != 0)
        fail("cannot empty the input file", size, errno);
    std::size_t written = 0;
    while (written < size) {
        const ssize_t n = ::pwrite(input_fd, data + written, size - written, static_cast<off_t>(written));
        if (n <= 0)
            fail("cannot write the input file", size, errno);
        written += static_cast<std::size_t>(n);
    }

    input_size = size;

    std::size_t library_most = 0, library_single = 0;
    library_alone(library_most, library_single);

    start_counting();
    wav_source source = open_wav(input_path.c_str());
    const wav_kind kind = source.kind();  // what the question would name
    wav_load result = read_wav(std::move(source));
    counting = false;

    // A refused header leaves the kind empty: then nothing was read, and the input's size bounds.
    const uint64_t frames_at_most =
        source_was_taken(kind) ? std::min<uint64_t>(most_frames(kind, size), INT32_MAX) : size / 4;
    value_form form;
    const bool known = source_was_taken(kind) && held_form(kind.subformat, form);
    const std::size_t frame_bytes = 4 + (known && form.wide() ? form.frame_bytes() : 0);
    // A compressed file gets room for 64 frames a byte of it (at least a block of 65536) at
    // first, and twice as much each time it fills what it has; while room is added, the old
    // wider values are copied into the new, so half as much again is held for a moment.
    const bool grows = source_was_taken(kind) && compressed(kind);
    const uint64_t frames_given = result.sound ? result.sound.frames() : 0;
    const uint64_t first_room = std::min<uint64_t>(frames_at_most, std::max<uint64_t>(64 * size, 65536));
    const uint64_t room = grows ? std::min(frames_at_most, std::max(first_room, 2 * frames_given)) : frames_at_most;
    const std::size_t storage = static_cast<std::size_t>(frame_bytes * room * (grows ? 3 : 2) / 2);
    const std::size_t scratch = known && form == form_int24 ? direct_24_block : 0;
    const std::size_t library = std::max(library_state + channel_map, library_most + library_state) +
                                (source_was_taken(kind) && compressed(kind) ? decoder_state : 0);
    if (most_held > static_cast<std::ptrdiff_t>(std::max<std::size_t>(storage, size) + scratch + library))
        fail("the loader held more memory than the input could fill", size, most_held);
    if (largest > std::max({largest_allocation, library_single, storage}))
        fail("the loader made an allocation over 2 MB", size, static_cast<long long>(largest));

    const sound_data &snd = result.sound;
    if (!snd) {
        if (result.why.empty())
            fail("a refusal without a reason", size, 0);
        return 0;
    }
    if (snd.rate_hz() < 1)
        fail("an accepted sample without a valid rate", size, snd.rate_hz());
    if (snd.frames() > frames_at_most)
        fail("more frames than the file's bytes could fill", size, static_cast<long long>(snd.frames()));
    if (result.kind.subformat != kind.subformat || result.kind.channels != kind.channels ||
        result.kind.rate != snd.rate_hz() || result.kind.major != kind.major)
        fail("an accepted sample whose kind is not the one its header named", size, result.kind.subformat);
    if (!known || snd.form() != form)
        fail("an accepted sample held in another form than its encoding names", size, snd.form().bits);
    const bool wide = snd.ints() != nullptr || snd.floats() != nullptr;
    if (wide != form.wide())
        fail("wider values present for a 16-bit form or missing for a wider one", size, form.bits);
    if (result.clamped > 0)
        fail("values clamped at a load", size, static_cast<long long>(result.clamped));
    if (!snd.values() || (snd.heard() != nullptr) == wide)
        fail("an accepted sample without data, or with a 16-bit copy of wider values", size,
             static_cast<long long>(snd.frames()));
    // Read every value, so that a length longer than the storage shows as a heap overflow.
    unsigned sum = 0;
    const auto *values = static_cast<const volatile uint16_t *>(snd.heard());
    if (!wide)
        for (uint32_t i = 0; i < 2 * snd.frames(); ++i)
            sum += values[i];
    if (kind.channels == 1 && !wide)
        for (uint32_t i = 0; i < snd.frames(); ++i)
            if (values[2 * i] != values[2 * i + 1])
                fail("a mono file whose channels differ", size, static_cast<long long>(i));
    if (wide) {
        const auto *wide_values = static_cast<const volatile uint32_t *>(snd.values());
        for (uint32_t i = 0; i < 2 * snd.frames(); ++i)
            sum += wide_values[i];
        if (kind.channels == 1)
            for (uint32_t i = 0; i < snd.frames(); ++i)
                if (wide_values[2 * i] != wide_values[2 * i + 1])
                    fail("a mono file whose wider channels differ", size, static_cast<long long>(i));
    }
    checksum = sum;
    return 0;
}
