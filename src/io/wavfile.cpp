// SPDX-License-Identifier: GPL-3.0-or-later
// Reading sound files into the program's forms and writing them back, through libsndfile.
//
// The program keeps 16-bit values unsigned (0x8000 is silence); files keep them signed. Both
// directions convert with ^ 0x8000, block by block, so a sound is never held twice; so does
// the conversion of other encodings and of mono, into the sound's own storage. Wider values
// are read block by block into their own storage, and no 16-bit copy of them is made.
#include "wavfile.h"

#include "cue_chunks.h"
#include "direct_write.h"
#include "file_identity.h"
#include "file_replace.h"
#include "job_parts.h"
#include "memory_pages.h"
#include "path_name.h"
#include "quiet_stderr.h"
#include "read_fully.h"
#include "riff_length.h"
#include "save_plan.h"
#include "save_report.h"
#include "second_thread.h"
#include "sndfile_guard.h"
#include "wav_convert.h"
#include "wav_messages.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace msg = wav_messages;

namespace {

constexpr sf_count_t block_frames = 1 << 16;   // 256 KiB of 16-bit frames: converted while in cache
constexpr sf_count_t max_frames = INT_MAX;     // the frames fit an int, their values 32 bits
constexpr sf_count_t writeback_frames = 1 << 22;  // a save starts the disk every 4 Mi frames written
// A 24-bit file read directly goes through blocks of this many frames: 96 KiB of the file, 128 KiB
// of values and 64 KiB of their copy, all in the cache together.
constexpr sf_count_t block_frames_24 = 1 << 14;

// The most a value written to MP3 may be, in times full scale (36 dB over it): LAME takes
// anything up to some 10^5 times.
constexpr float mp3_most_value = 64.0f;

// A compressed file gets room for this many frames a byte of it at first (music in FLAC or
// ALAC takes a few bytes a frame, in MP3 or Ogg a few frames a byte), and more as it gives them.
constexpr sf_count_t compressed_room_per_byte = 64;

// The data of a WAV or AIFF file are counted in 32 bits; this much is left for the chunks around
// them.
constexpr uint64_t riff_most_data_bytes = 0xFFFFFFFFull - (1u << 20);

// How libsndfile reads an encoding in a container.
struct encoding {
    bool known = false;    // one the program holds (held_form)
    value_form form;       // the form it is held in
    int value_bytes = 0;   // bytes of one value in the file; 0 for a compressed encoding
    int frames_per_byte = 0;  // compressed: the most frames one byte of the file can hold
};

encoding encoding_of(int major, int subformat)
{
    encoding enc;
    enc.known = held_form(subformat, enc.form);
    if (!enc.known)
        return enc;
    const bool compressed_container = major == SF_FORMAT_FLAC || major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
    switch (subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: enc.value_bytes = 1; break;
    case SF_FORMAT_PCM_16: enc.value_bytes = 2; break;
    case SF_FORMAT_PCM_24: enc.value_bytes = 3; break;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: enc.value_bytes = 4; break;
    case SF_FORMAT_DOUBLE: enc.value_bytes = 8; break;
    // GSM 6.10 puts 320 frames in 65 bytes, the ADPCM kinds at most 2 a byte.
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: enc.frames_per_byte = 5; break;
    // A FLAC, ALAC, Ogg or MPEG frame of silence takes a few bytes for thousands of frames.
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: enc.frames_per_byte = 8192; break;
    default: enc.frames_per_byte = 8; break;  // DWVW, DPCM, VOX, NMS ADPCM: a bit a value or more
    }
    if (compressed_container && enc.value_bytes > 0) {
        enc.value_bytes = 0;
        enc.frames_per_byte = 8192;
    }
    return enc;
}

// Whether the encoding holds exactly the 16 bits a stereo sample is held in.
bool exactly_16_bits(int subformat)
{
    return subformat == SF_FORMAT_PCM_16 || subformat == SF_FORMAT_ALAC_16 || subformat == SF_FORMAT_DWVW_16 ||
           subformat == SF_FORMAT_DPCM_16;
}

// Containers whose uncompressed values lie in one run from the data's start, as a seek to the
// first frame finds it.
bool plain_data_container(int major)
{
    return wav_family(major) || major == SF_FORMAT_W64 || major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF;
}

struct fd_closer {
    int fd;
    ~fd_closer()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct sndfile_closer {
    void operator()(SNDFILE *sf) const { sf_close(sf); }
};
using sndfile_ptr = std::unique_ptr<SNDFILE, sndfile_closer>;

// Signed values from `from` to unsigned ones in `to` (or back), in one pass, sixteen bytes at a
// time; `to` may be `from`.
inline void flip_sign_copy(const uint16_t *from, uint16_t *to, std::size_t count)
{
    typedef uint16_t v8 __attribute__((vector_size(16)));
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        v8 v;
        std::memcpy(&v, from + k, sizeof v);
        v ^= 0x8000u;
        std::memcpy(to + k, &v, sizeof v);
    }
    for (; k < count; ++k)
        to[k] = static_cast<uint16_t>(from[k] ^ 0x8000u);
}

// A file's little-endian values can be taken as they are on a host that is little-endian too.
constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Signed file values to the program's unsigned form and back, in place.
inline void flip_sign(uint16_t *values, std::size_t count)
{
    flip_sign_copy(values, values, count);
}

// The declared size of the last chunk `id` that libsndfile read in the header, if any.
bool declared_size(SNDFILE *sf, const char *id, uint32_t &size)
{
    SF_CHUNK_INFO chunk{};
    std::memcpy(chunk.id, id, 4);
    chunk.id_size = 4;
    bool found = false;
    for (SF_CHUNK_ITERATOR *it = sf_get_chunk_iterator(sf, &chunk); it; it = sf_next_chunk_iterator(it)) {
        SF_CHUNK_INFO got{};
        if (sf_get_chunk_size(it, &got) == SF_ERR_NO_ERROR) {
            size = got.datalen;
            found = true;
        }
    }
    return found;
}

// The frames the header promises: the data chunk's declared size, or for RF64 the size in its
// ds64 chunk. A data size of 0xFFFFFFFF (a writer that streamed, or RF64 without ds64), or of 0
// in a file whose RIFF size says it was never closed, promises nothing: then libsndfile's count,
// which is what the file holds. So does a compressed encoding (`frame_bytes` 0), whose frames
// libsndfile counts from the header's blocks.
uint64_t promised_frames(SNDFILE *sf, const SF_INFO &info, int frame_bytes)
{
    const uint64_t counted = static_cast<uint64_t>(std::max<sf_count_t>(info.frames, 0));
    uint32_t data = 0;
    if (frame_bytes == 0 || !declared_size(sf, "data", data))
        return counted;
    uint32_t ds64_size = 0;
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RF64 && declared_size(sf, "ds64", ds64_size) &&
        ds64_size >= 16) {
        unsigned char ds64[16] = {};  // RIFF size, data size, sample count: 64 bits each
        SF_CHUNK_INFO chunk{};
        std::memcpy(chunk.id, "ds64", 4);
        chunk.id_size = 4;
        SF_CHUNK_ITERATOR *it = sf_get_chunk_iterator(sf, &chunk);
        chunk.datalen = sizeof ds64;
        chunk.data = ds64;
        if (it && sf_get_chunk_data(it, &chunk) == SF_ERR_NO_ERROR) {
            uint64_t bytes = 0;
            for (int k = 7; k >= 0; --k)
                bytes = bytes << 8 | ds64[8 + k];
            return bytes / static_cast<uint64_t>(frame_bytes);
        }
    }
    if (data == 0xFFFFFFFFu || (data == 0 && counted > 0))
        return counted;
    return data / static_cast<uint64_t>(frame_bytes);
}

// The text tags libsndfile read from the file's header.
wav_tags tags_of(SNDFILE *sf)
{
    wav_tags tags;
    for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
        const char *text = sf_get_string(sf, type);
        if (text && *text)
            tags.push_back({type, text});
    }
    return tags;
}

// A long save's data on its way to the disk, stretch by stretch. Each stretch is sent as soon as
// it is written, so that the sync at the end waits only for the last ones; what lies 64 MiB
// behind is waited for and then dropped from the page cache, whose pages then serve the next
// stretches. The page cache thus holds some 80 MiB of the file, not all of it: a save never needs
// hundreds of megabytes of fresh memory, which on this kind of virtual machine cost more than
// the writing. Failures show in the sync at the end.
class writeback {
public:
    void next(int fd)
    {
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        if (end <= sent_)
            return;
        ::sync_file_range(fd, sent_, end - sent_, SYNC_FILE_RANGE_WRITE);
        sent_ = end;
        const off_t drop_to = sent_ - lag_bytes;
        if (drop_to > dropped_) {
            ::sync_file_range(fd, dropped_, drop_to - dropped_,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            ::posix_fadvise(fd, dropped_, drop_to - dropped_, POSIX_FADV_DONTNEED);
            dropped_ = drop_to;
        }
    }

private:
    static constexpr off_t lag_bytes = off_t{64} << 20;  // on its way to the disk, not waited for
    off_t dropped_ = 0;  // bytes written, on the disk and out of the page cache
    off_t sent_ = 0;     // bytes whose writing to the disk has been started
};

} // namespace


struct wav_source::open_file {
    fd_closer file{-1};
    sndfile_ptr sf;
    SF_INFO info{};
    value_form form;
    bool plain_values = false;  // uncompressed values in one run, in the host's byte order
    bool compressed = false;    // the frames are not bounded by the file's bytes alone
    sf_count_t frames = 0;  // the most frames the file can give
    // The frames room is first made for: all of them, but for a compressed file, whose header
    // alone says how many it holds; room for more is made as they come.
    sf_count_t first_room = 0;
    uint64_t promised = 0;
    file_identity identity;  // the file as it was opened: a change while it is read refuses it
    std::string name = "This file";  // the file as the user knows it: its path's last part, escaped
};

wav_source::wav_source() = default;
wav_source::wav_source(wav_source &&) noexcept = default;
wav_source &wav_source::operator=(wav_source &&) noexcept = default;
wav_source::~wav_source() = default;

namespace {

wav_source refused(wav_load why)
{
    wav_source source;
    source.refusal() = std::move(why);
    return source;
}

off_t data_offset_of(SNDFILE *sf, int fd);
bool reads_straight(value_form form, int subformat, off_t data_offset);

// A plain WAV (of container `major`) whose data run past what its header's sizes say
// (riff_data_past_size): every whole frame to the end of the file is taken into the open file's
// frames, where the data are read straight from it (16- or 24-bit stereo PCM: reads_straight).
// False where they would go through libsndfile's decoding, which reads no further than the sizes
// say: the file cannot be read whole. Any other file is left as it is.
bool take_frames_past_sizes(wav_source::open_file &open, int major, int subformat, uint64_t length)
{
    uint64_t data_offset = 0;
    const bool riff = major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    const uint64_t data_bytes = riff ? riff_data_past_size(open.file.fd, length, data_offset) : 0;
    if (data_bytes == 0)
        return true;
    const off_t found = open.plain_values && open.info.channels == 2 ? data_offset_of(open.sf.get(), open.file.fd) : -1;
    if (!reads_straight(open.form, subformat, found) || static_cast<uint64_t>(found) != data_offset)
        return false;
    const uint64_t frame_bytes = subformat == SF_FORMAT_PCM_16 ? 4 : 6;
    const auto frames = static_cast<sf_count_t>(std::min<uint64_t>(data_bytes / frame_bytes, uint64_t{max_frames} + 1));
    open.frames = std::max(open.frames, frames);
    return true;
}

} // namespace

wav_source open_wav(const char *path)
{
    if (!path || !*path)
        return refused(msg::no_file_chosen());

    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared once the file is known regular.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return refused(msg::cannot_open(errno));
    return open_wav_file(fd, escaped_name(last_path_part(path)));
}

wav_source open_wav_file(int fd, const std::string &name)
{
    auto open = std::make_unique<wav_source::open_file>();
    open->name = name;
    fd_closer &file = open->file;
    file.fd = fd;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return refused(msg::cannot_open(errno));
    if (S_ISDIR(st.st_mode))
        return refused(msg::a_folder());
    if (!S_ISREG(st.st_mode))
        return refused(msg::not_a_regular_file());
    if (st.st_size == 0)
        return refused(msg::empty_file());
    open->identity = identity_of_open(file.fd);
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    // The library's decoders (mpg123's, for MP3) print their warnings on standard error, while the
    // hazard's trial open and the open itself read the header: they are kept off it.
    const quiet_stderr quiet;
    switch (find_sndfile_hazard(file.fd, static_cast<uint64_t>(st.st_size))) {
    case sndfile_hazard::looping_list: return refused(msg::damaged_list());
    case sndfile_hazard::looping_header: return refused(msg::damaged_header());
    case sndfile_hazard::none: break;
    }

    const bool mpeg = begins_as_mpeg(file.fd, static_cast<uint64_t>(st.st_size));
    SF_INFO &info = open->info;
    open->sf.reset(sf_open_fd(file.fd, SFM_READ, &info, SF_FALSE));
    if (!open->sf) {
        file.fd = -1;  // libsndfile closes the descriptor of an open that fails
        const char *reason = sf_strerror(nullptr);
        if (mpeg && std::strncmp(reason, "File does not exist", 19) == 0)
            return refused(msg::unreadable_mpeg());
        return refused(msg::unreadable(reason));
    }

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (info.channels > 2)
        return refused(msg::too_many_channels(subformat, info.channels));
    const encoding enc = encoding_of(major, subformat);
    if (!enc.known || info.channels < 1)
        return refused(msg::not_convertible(subformat, info.channels));
    if (info.samplerate < 1)
        return refused(msg::no_sample_rate());

    // The header's frame count may promise more than the file holds (a writer streaming to a
    // pipe leaves 0xFFFFFFFF or a guess); never reserve more than the file's bytes can fill.
    const int frame_bytes = enc.value_bytes * info.channels;
    const sf_count_t fill = frame_bytes > 0 ? st.st_size / frame_bytes
                                            : std::min<sf_count_t>(st.st_size, max_frames) * enc.frames_per_byte;
    open->frames = std::min<sf_count_t>(std::max<sf_count_t>(info.frames, 0), fill);
    open->plain_values = frame_bytes > 0 && plain_data_container(major) && little_endian_host &&
                         sf_command(open->sf.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
    open->form = enc.form;
    if (!take_frames_past_sizes(*open, major, subformat, static_cast<uint64_t>(st.st_size)))
        return refused(msg::wav_past_its_sizes(open->name));
    if (open->frames > max_frames)
        return refused(msg::too_long());
    open->promised = wav_family(major) ? promised_frames(open->sf.get(), info, frame_bytes)
                                             : static_cast<uint64_t>(std::max<sf_count_t>(info.frames, 0));
    open->compressed = frame_bytes == 0;
    open->first_room = open->compressed ? std::min(open->frames, std::max(st.st_size * compressed_room_per_byte, block_frames))
                                        : open->frames;

    wav_source source;
    source.kind_.major = major;
    source.kind_.subformat = subformat;
    source.kind_.channels = info.channels;
    source.kind_.rate = info.samplerate;
    const bool narrower = enc.form == form_int16 && !exactly_16_bits(subformat);
    source.kind_.conversion = info.channels == 1 || narrower ? wav_conversion::exact : wav_conversion::none;
    source.file_ = std::move(open);
    return source;
}

namespace {

// Reads frames 0 .. frames - 1 with `read_block(first, end)`, which gives the frames it read
// from `first` on (fewer at the end of the file) or -1 with errno on a failure: a long read in
// parts on threads of their own (job_parts), so that the cores share the copies from the page
// cache and the faults of the fresh storage, `read_bytes` and `fresh_bytes` a frame. The parts
// meet at multiples of `block`. Gives the frames read, or -1 with errno.
template <typename Read>
sf_count_t read_in_parts(sf_count_t frames, sf_count_t block, uint64_t read_bytes, uint64_t fresh_bytes,
                         const Read &read_block)
{
    const unsigned parts = job_parts(static_cast<uint64_t>(frames), read_bytes + fresh_byte_cost * fresh_bytes,
                                     job_pace::memory);
    if (parts == 1)
        return read_block(0, frames);
    const sf_count_t part_frames = std::max<sf_count_t>(block, frames / parts / block * block);
    const auto first_of = [&](unsigned k) { return k == parts ? frames : std::min(frames, k * part_frames); };
    std::vector<sf_count_t> got(parts, 0);
    std::vector<int> errnos(parts, 0);
    run_parts(parts, [&](unsigned k) {
        got[k] = read_block(first_of(k), first_of(k + 1));
        errnos[k] = errno;
    });
    // The frames read run up to the first part that came short.
    sf_count_t done = 0;
    for (unsigned k = 0; k < parts; ++k) {
        if (got[k] < 0) {
            errno = errnos[k];
            return -1;
        }
    }
    for (unsigned k = 0; k < parts; ++k) {
        done += got[k];
        if (got[k] < first_of(k + 1) - first_of(k))
            break;
    }
    return done;
}

// 16-bit stereo PCM, whose data libsndfile would only copy: frames first .. end - 1 of the data
// that begins at byte `data_offset` of `fd` read straight into `values` (which get frame `first`
// first), block by block, each block's signs flipped while it is in the cache.
sf_count_t pread_16(int fd, off_t data_offset, uint16_t *values, sf_count_t first, sf_count_t end)
{
    constexpr std::size_t frame_bytes = 4;
    prefault_pages(values, static_cast<std::size_t>(end - first) * frame_bytes);
    sf_count_t done = first;
    while (done < end) {
        const auto want = static_cast<std::size_t>(std::min(block_frames, end - done)) * frame_bytes;
        uint16_t *place = values + 2 * (done - first);
        const read_outcome block = read_fully(fd, place, want, data_offset + done * static_cast<off_t>(frame_bytes));
        if (block.failed)
            return -1;
        const auto frames_got = static_cast<sf_count_t>(block.bytes / frame_bytes);
        flip_sign(place, static_cast<std::size_t>(frames_got) * 2);
        done += frames_got;
        if (block.bytes < want)
            break;
    }
    return done - first;
}

// 24-bit stereo PCM: frames first .. end - 1 read from the file block by block and unpacked
// into `values` (which get frame `first` first).
sf_count_t pread_24(int fd, off_t data_offset, int32_t *values, sf_count_t first, sf_count_t end)
{
    constexpr std::size_t frame_bytes = 6;
    const std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[block_frames_24 * frame_bytes]);
    if (!raw) {
        errno = ENOMEM;
        return -1;
    }
    const auto frames = static_cast<std::size_t>(end - first);
    prefault_pages(values, frames * 2 * sizeof(int32_t));
    sf_count_t done = first;
    while (done < end) {
        const auto want = static_cast<std::size_t>(std::min(block_frames_24, end - done)) * frame_bytes;
        const read_outcome block = read_fully(fd, raw.get(), want, data_offset + done * static_cast<off_t>(frame_bytes));
        if (block.failed)
            return -1;
        const auto frames_got = static_cast<sf_count_t>(block.bytes / frame_bytes);
        wav_convert::unpack_24(raw.get(), values + 2 * (done - first), static_cast<std::size_t>(frames_got) * 2);
        done += frames_got;
        if (block.bytes < want)
            break;
    }
    return done - first;
}

// Where the data of the file open as `sf` on `fd` begin: a seek to the first frame puts the
// file there. -1 where that cannot be told.
off_t data_offset_of(SNDFILE *sf, int fd)
{
    return sf_seek(sf, 0, SEEK_SET) == 0 ? ::lseek(fd, 0, SEEK_CUR) : -1;
}

// 16 bits or fewer, as libsndfile decodes them to 16 bits: frames first .. end - 1, each block
// read into the place of its own stereo frames (a mono block into their second half) and
// widened there. Gives the frames read.
sf_count_t read_widened(SNDFILE *sf, uint16_t *values, sf_count_t first, sf_count_t end, int channels,
                        bool fault_each_block)
{
    sf_count_t done = first;
    while (done < end) {
        const sf_count_t want = std::min(block_frames, end - done);
        uint16_t *place = values + 2 * done;
        if (fault_each_block)
            prefault_pages(place, static_cast<std::size_t>(want) * 2 * sizeof(uint16_t));
        auto *in = reinterpret_cast<int16_t *>(channels == 2 ? place : place + want);
        const sf_count_t got = sf_readf_short(sf, in, want);
        if (got <= 0)
            break;
        if (channels == 1 && got < want) {  // the block's values go to the second half of got frames
            std::memmove(place + got, in, static_cast<std::size_t>(got) * sizeof(int16_t));
            in = reinterpret_cast<int16_t *>(place + got);
        }
        wav_convert::widen(in, place, static_cast<std::size_t>(got), channels);
        done += got;
    }
    return done - first;
}

// libsndfile's reads of a block of frames in each wide form.
sf_count_t read_frames(SNDFILE *sf, int32_t *to, sf_count_t frames) { return sf_readf_int(sf, to, frames); }
sf_count_t read_frames(SNDFILE *sf, float *to, sf_count_t frames) { return sf_readf_float(sf, to, frames); }

// Wider than 16 bits, through libsndfile: frames first .. end - 1, each block read into the
// place of its own stereo frames (a mono block into their second half), brought into the
// program's form there (ints shifted down from the top bits libsndfile gives them in, a mono
// channel put in both); the file's float values that are not numbers counted in `odd`. Gives
// the frames read.
template <typename Value>
sf_count_t read_wide(SNDFILE *sf, value_form form, Value *values, sf_count_t first, sf_count_t end, int channels,
                     bool fault_each_block, non_numbers &odd)
{
    sf_count_t done = first;
    while (done < end) {
        const sf_count_t want = std::min(block_frames, end - done);
        Value *place = values + 2 * done;
        if (fault_each_block)
            prefault_pages(place, static_cast<std::size_t>(want) * 2 * sizeof(Value));
        Value *in = channels == 2 ? place : place + want;
        const sf_count_t got = read_frames(sf, in, want);
        if (got <= 0)
            break;
        if (channels == 1 && got < want) {  // the block's values go to the second half of got frames
            std::memmove(place + got, in, static_cast<std::size_t>(got) * sizeof(Value));
            in = place + got;
        }
        if constexpr (std::is_same_v<Value, int32_t>)
            wav_convert::shift_down(in, static_cast<std::size_t>(got * channels), form.bits);
        else
            wav_convert::count_non_numbers(in, static_cast<std::size_t>(got * channels), odd);
        if (channels == 1)
            wav_convert::spread_mono(place, static_cast<std::size_t>(got));
        done += got;
    }
    return done - first;
}

// Whether the data lie in the file as the sound holds them, bar the sign or the packing, so that
// they are read straight from it (pread_16, pread_24) rather than through libsndfile: 16-bit PCM
// held as 16 bits, or 24-bit PCM held as 24, of a stereo file whose data begin at `data_offset`
// (-1: not found, or not in one run of the host's byte order).
bool reads_straight(value_form form, int subformat, off_t data_offset)
{
    return data_offset >= 0 && ((form == form_int16 && subformat == SF_FORMAT_PCM_16) ||
                                (form == form_int24 && subformat == SF_FORMAT_PCM_24));
}

// Reads all the frames of a file that reads_straight allows into `snd`, which has room for them,
// in parts. Gives the frames read, or -1 with errno.
sf_count_t read_straight(int fd, off_t data_offset, sound_data &snd)
{
    const sf_count_t frames = snd.frames();
    if (snd.form() == form_int16) {
        return read_in_parts(frames, block_frames, 4, 4, [&](sf_count_t first, sf_count_t end) {
            return pread_16(fd, data_offset, snd.heard() + 2 * first, first, end);
        });
    }
    return read_in_parts(frames, block_frames_24, 6, 12, [&](sf_count_t first, sf_count_t end) {
        return pread_24(fd, data_offset, snd.ints() + 2 * first, first, end);
    });
}

// Reads the frames through libsndfile's decoding into `snd`, from the room it has on: when that
// is full and the file may hold more (up to `frames`, the most it can give), twice the room, and
// so on. Gives the frames read, or -1 when memory for more room is short; the float values that
// are not numbers counted in `odd`.
sf_count_t read_decoded(SNDFILE *sf, sound_data &snd, sf_count_t frames, int channels, bool fault_each_block,
                        non_numbers &odd)
{
    const value_form form = snd.form();
    sf_count_t room = snd.frames();
    if (!fault_each_block)
        prefault_pages_in_parallel(snd.values(), static_cast<std::size_t>(room) * form.frame_bytes());
    sf_count_t done = 0;
    for (;;) {
        switch (form.prec) {
        case precision::int16: done += read_widened(sf, snd.heard(), done, room, channels, fault_each_block); break;
        case precision::int32:
            done += read_wide(sf, form, snd.ints(), done, room, channels, fault_each_block, odd);
            break;
        case precision::float32:
            done += read_wide(sf, form, snd.floats(), done, room, channels, fault_each_block, odd);
            break;
        }
        if (done < room || room == frames)
            return done;
        // The room is full and the header promises more: twice the room, up to what it promises.
        room = std::min(frames, 2 * room);
        if (!snd.resize(static_cast<uint64_t>(room)))
            return -1;
    }
}

} // namespace

namespace {

// What a read of a file's data gave.
struct data_read {
    sf_count_t frames = 0;     // the frames read
    bool ended_early = false;  // the file ended before the data it held when it was opened
    non_numbers odd;           // the float values read that are not numbers
    wav_load refusal;          // why the data could not be had; no `why` when they were

    bool refused() const { return !refusal.why.empty(); }
};

// Where the data of the open file begin when they are read straight from it (reads_straight),
// else -1: they go through libsndfile's decoding.
off_t straight_data_offset(wav_source::open_file &open, const wav_kind &kind)
{
    const off_t data_offset = open.plain_values && kind.channels == 2 ? data_offset_of(open.sf.get(), open.file.fd) : -1;
    return reads_straight(open.form, kind.subformat, data_offset) ? data_offset : -1;
}

// Why a straight read that failed with `err` refuses the file: the 24-bit read's blocks need
// memory of their own, and a lack of it is said as such.
wav_load straight_read_failure(int err, value_form form)
{
    return err == ENOMEM && form.wide() ? msg::out_of_memory() : msg::unreadable(std::strerror(err));
}

// Whether a straight read of `got` frames, of `room` asked for, met an end that came since the
// file was opened: libsndfile gave the frames the file held then, which the read should get.
bool straight_read_ended_early(const wav_source::open_file &open, const wav_kind &kind, off_t data_offset,
                               sf_count_t room, sf_count_t got)
{
    const uint64_t frame_bytes = kind.subformat == SF_FORMAT_PCM_16 ? 4 : 6;
    const uint64_t data_bytes = open.identity.size_bytes - std::min<uint64_t>(open.identity.size_bytes, data_offset);
    const auto held = std::min<sf_count_t>(room, static_cast<sf_count_t>(data_bytes / frame_bytes));
    return got < held;
}

// Why a read through libsndfile's decoding that gave `frames` frames refuses the file, if it
// does (no `why` when it does not). A decoder that stops on damage part way keeps what it gave,
// as a file cut short does; a failure to read the file, or damage before any frame, refuses it.
// libsndfile's reason for an MPEG stream in which its decoder finds no frame is an "Unspecified
// internal error".
wav_load decoding_refusal(SNDFILE *sf, const wav_kind &kind, sf_count_t frames)
{
    const int error = sf_error(sf);
    if (error != SF_ERR_NO_ERROR && (error == SF_ERR_SYSTEM || frames == 0))
        return error != SF_ERR_SYSTEM && kind.major == SF_FORMAT_MPEG ? msg::unreadable_mpeg()
                                                                       : msg::unreadable(sf_strerror(sf));
    return wav_load();
}

// A file that another program wrote to, cut or replaced in place while it was read holds
// neither what it held nor what it will: a sound made of it is refused, whatever else befell
// the read. Its size and modification time, looked at through the descriptor once the last read
// is done, tell it, and so does an end met before the data it held at the start.
bool changed_during_read(const wav_source::open_file &open, bool ended_early)
{
    return ended_early || changed_since(open.identity, identity_of_open(open.file.fd));
}

// Reads the data of the open file into `snd`, which has room for its first frames: straight
// from the file where reads_straight allows, else through libsndfile's decoding.
data_read read_data(wav_source::open_file &open, const wav_kind &kind, sound_data &snd)
{
    SNDFILE *sf = open.sf.get();
    const off_t data_offset = straight_data_offset(open, kind);
    data_read got;
    if (data_offset >= 0) {
        got.frames = read_straight(open.file.fd, data_offset, snd);
        if (got.frames < 0) {
            got.refusal = straight_read_failure(errno, snd.form());
            return got;
        }
        got.ended_early = straight_read_ended_early(open, kind, data_offset, snd.frames(), got.frames);
        return got;
    }
    // A compressed file's frames come from its header, which may claim far more than it holds:
    // its storage gets its pages block by block as they are filled, not all at once.
    got.frames = read_decoded(sf, snd, open.frames, kind.channels, open.compressed, got.odd);
    if (got.frames < 0) {
        got.refusal = msg::out_of_memory();
        return got;
    }
    got.refusal = decoding_refusal(sf, kind, got.frames);
    return got;
}

// What the open file holds besides its values and tags: an RF64's cue points, which libsndfile
// leaves unread, from the file's own chunks. An AIFF marker's place in the play order is its
// frame, which libsndfile gives only as the offset.
file_meta meta_of(const wav_source::open_file &open, const wav_kind &kind)
{
    file_meta meta = read_file_meta(open.sf.get());
    if (kind.major == SF_FORMAT_RF64 && meta.cues.empty())
        meta.cues = read_riff_cues(open.file.fd);
    if (kind.major == SF_FORMAT_AIFF)
        for (cue_marker &cue : meta.cues)
            cue.position = cue.frame_offset;
    return meta;
}

} // namespace

wav_load read_wav(wav_source &&source)
{
    if (!source.ok())
        return std::move(source.refusal());
    // The decoders' warnings, as the data are read and the file closed, are kept off standard
    // error too.
    const quiet_stderr quiet;
    const std::unique_ptr<wav_source::open_file> open = std::move(source.file_);
    const wav_kind kind = source.kind_;
    SNDFILE *sf = open->sf.get();

    // The sound's blocks come from malloc, so a short read can give back the unused tail with
    // realloc, and a compressed file that gives more frames than there is room for can have more.
    // An empty sound still gets one frame of storage, so that its values are never a null pointer.
    sound_data snd = sound_data::allocate(open->form, static_cast<uint64_t>(open->first_room), kind.rate);
    if (!snd)
        return msg::out_of_memory();
    data_read got = read_data(*open, kind, snd);
    wav_load result;
    if (!got.refused()) {
        result.tags = tags_of(sf);
        result.meta = meta_of(*open, kind);
    }
    if (changed_during_read(*open, got.ended_early))
        return msg::changed_while_read(open->name);
    if (got.refused())
        return std::move(got.refusal);
    if (got.frames < snd.frames())
        snd.resize(static_cast<uint64_t>(got.frames));

    result.sound = std::move(snd);
    result.header_frames = std::max<uint64_t>(open->promised, static_cast<uint64_t>(got.frames));
    result.kind = kind;
    result.odd_values = got.odd;
    return result;
}

wav_reader::wav_reader(wav_source &&source) : open_(std::move(source.file_)), kind_(source.kind_)
{
    if (!open_) {
        refusal_ = std::move(source.refusal());
        return;
    }
    const quiet_stderr quiet;
    data_offset_ = straight_data_offset(*open_, kind_);
    tags_ = tags_of(open_->sf.get());
    meta_ = meta_of(*open_, kind_);
}

wav_reader::~wav_reader()
{
    // The decoders' warnings as the file is closed are kept off standard error too.
    const quiet_stderr quiet;
    open_.reset();
}

value_form wav_reader::form() const
{
    return open_ ? open_->form : form_int16;
}

std::string wav_reader::name() const
{
    return open_ ? open_->name : std::string("This file");
}

uint64_t wav_reader::most_frames() const
{
    return open_ ? static_cast<uint64_t>(open_->frames) : 0;
}

uint64_t wav_reader::read(void *values, uint64_t frames)
{
    if (!open_ || ended_)
        return 0;
    const sf_count_t want = std::min<sf_count_t>(static_cast<sf_count_t>(frames),
                                                 open_->frames - static_cast<sf_count_t>(read_frames_));
    const sf_count_t first = static_cast<sf_count_t>(read_frames_);
    const int fd = open_->file.fd;
    const quiet_stderr quiet;
    sf_count_t got = 0;
    if (data_offset_ >= 0 && open_->form == form_int16)
        got = pread_16(fd, data_offset_, static_cast<uint16_t *>(values), first, first + want);
    else if (data_offset_ >= 0)
        got = pread_24(fd, data_offset_, static_cast<int32_t *>(values), first, first + want);
    else if (open_->form == form_int16)
        got = read_widened(open_->sf.get(), static_cast<uint16_t *>(values), 0, want, kind_.channels, false);
    else if (open_->form.prec == precision::int32)
        got = read_wide(open_->sf.get(), open_->form, static_cast<int32_t *>(values), 0, want, kind_.channels, false,
                        odd_);
    else
        got = read_wide(open_->sf.get(), open_->form, static_cast<float *>(values), 0, want, kind_.channels, false,
                        odd_);
    if (got < 0) {
        failed_errno_ = errno;
        ended_ = true;
        return 0;
    }
    read_frames_ += static_cast<uint64_t>(got);
    ended_ = ended_ || got < static_cast<sf_count_t>(frames);
    return static_cast<uint64_t>(got);
}

wav_load wav_reader::end_refusal()
{
    if (!open_)
        return std::move(refusal_);
    const quiet_stderr quiet;
    const auto got = static_cast<sf_count_t>(read_frames_);
    const bool ended_early = data_offset_ >= 0 && failed_errno_ == 0 &&
                             straight_read_ended_early(*open_, kind_, data_offset_, open_->frames, got);
    if (changed_during_read(*open_, ended_early))
        return msg::changed_while_read(open_->name);
    if (failed_errno_ != 0)
        return straight_read_failure(failed_errno_, open_->form);
    if (data_offset_ < 0)
        return decoding_refusal(open_->sf.get(), kind_, got);
    return wav_load();
}

bool wav_reader::rewind()
{
    read_frames_ = 0;
    ended_ = false;
    failed_errno_ = 0;
    odd_ = non_numbers();
    if (!open_)
        return false;
    if (data_offset_ >= 0)  // read straight: nothing of libsndfile's goes on from the last read
        return true;
    const quiet_stderr quiet;
    open_->sf.reset();
    if (::lseek(open_->file.fd, 0, SEEK_SET) != 0) {
        refusal_ = msg::unreadable(std::strerror(errno));
        open_.reset();
        return false;
    }
    SF_INFO info{};
    open_->sf.reset(sf_open_fd(open_->file.fd, SFM_READ, &info, SF_FALSE));
    if (!open_->sf) {
        open_->file.fd = -1;  // libsndfile closes the descriptor of an open that fails
        refusal_ = msg::unreadable(sf_strerror(nullptr));
        open_.reset();
        return false;
    }
    return true;
}

wav_load read_wav(const char *path)
{
    wav_source source = open_wav(path);
    if (source.ok() && source.kind().converted())
        return msg::needs_converting(source.kind());
    return read_wav(std::move(source));
}

void dump_frames(std::FILE *out, const sound_data &snd)
{
    if (!out || !snd)
        return;
    const uint32_t n = std::min<uint32_t>(100, snd.frames());
    heard_reader reader({snd.form(), snd.values()});
    const uint16_t *values = reader.frames({0, n});
    for (uint32_t i = 0; i < n; ++i) {
        std::fprintf(out, "%u        %u\n", static_cast<unsigned>(values[2 * i]),
                     static_cast<unsigned>(values[2 * i + 1]));
        std::fflush(out);
    }
}

namespace {

// The rates the Opus encoder takes: libsndfile refuses any other, in words too long for a line.
bool opus_rate(int rate_hz)
{
    return rate_hz == 8000 || rate_hz == 12000 || rate_hz == 16000 || rate_hz == 24000 || rate_hz == 48000;
}

bool float_or_lossy(int subformat)
{
    return subformat == SF_FORMAT_FLOAT || subformat == SF_FORMAT_DOUBLE || lossy_encoding(subformat);
}

// The file a save writes, handed to libsndfile as its own I/O, so that every write the library
// makes goes through here: its header, the data, and what an encoder still holds when the file
// is closed. The library passes over some of their failures (a FLAC, Ogg or MP3 encoder's, and
// any inside sf_close, which then returns 0); the first one is kept here, with the system's
// reason. The writes go through the file's own offset, which the disk's writeback follows.
class checked_output {
public:
    explicit checked_output(int fd) : fd_(fd) {}
    checked_output(const checked_output &) = delete;
    checked_output &operator=(const checked_output &) = delete;

    SNDFILE *open(SF_INFO &info)
    {
        SF_VIRTUAL_IO io{};
        io.get_filelen = [](void *self) -> sf_count_t {
            struct stat st {};
            return ::fstat(fd_of(self), &st) == 0 ? st.st_size : -1;
        };
        io.seek = [](sf_count_t offset, int whence, void *self) -> sf_count_t {
            return ::lseek(fd_of(self), offset, whence);
        };
        io.read = [](void *ptr, sf_count_t count, void *self) -> sf_count_t {
            const ssize_t n = ::read(fd_of(self), ptr, static_cast<std::size_t>(count));
            return n < 0 ? 0 : n;
        };
        io.write = [](const void *ptr, sf_count_t count, void *self) -> sf_count_t {
            return static_cast<checked_output *>(self)->write(static_cast<const char *>(ptr), count);
        };
        io.tell = [](void *self) -> sf_count_t { return ::lseek(fd_of(self), 0, SEEK_CUR); };
        return sf_open_virtual(&io, SFM_WRITE, &info, this);
    }

    // The errno of the first write that failed or stopped short; 0 while every one went through.
    int failure() const { return errno_; }

private:
    static int fd_of(void *self) { return static_cast<checked_output *>(self)->fd_; }

    // A long run lined up with the file's pages (as write_packed_24 lays its blocks out) goes
    // around the page cache, its edges through it; the file's offset is moved past it.
    sf_count_t write(const char *bytes, sf_count_t count)
    {
        const off_t at = direct_ ? ::lseek(fd_, 0, SEEK_CUR) : -1;
        const direct_span span = direct_span_of(bytes, static_cast<std::size_t>(count), at);
        if (span.bytes == 0)
            return write_cached(bytes, count);
        auto done = write_cached(bytes, static_cast<sf_count_t>(span.skip));
        if (done < static_cast<sf_count_t>(span.skip))
            return done;
        const std::size_t direct = write_around_cache(fd_, bytes + done, span.bytes, at + done);
        if (direct < span.bytes && errno != 0 && errno != EINVAL) {
            if (errno_ == 0)
                errno_ = errno;
            return done + static_cast<sf_count_t>(direct);
        }
        // A file system that takes no direct write gets the rest of the save through the cache.
        direct_ = direct_ && !(direct < span.bytes && errno == EINVAL);
        done += static_cast<sf_count_t>(direct);
        if (::lseek(fd_, at + done, SEEK_SET) != at + done) {
            if (errno_ == 0)
                errno_ = errno;
            return done;
        }
        return done + write_cached(bytes + done, count - done);
    }

    sf_count_t write_cached(const char *bytes, sf_count_t count)
    {
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, bytes + done, static_cast<std::size_t>(count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (errno_ == 0)
                    errno_ = n < 0 ? errno : EIO;
                break;
            }
            done += n;
        }
        return done;
    }

    int fd_;
    int errno_ = 0;
    bool direct_ = true;  // until the file system refuses a direct write
};

// An open file being written, block by block, with the reason of the first failure.
class sound_writer {
public:
    sound_writer(SNDFILE *sf, int fd, const checked_output &output) : sf_(sf), fd_(fd), output_(output) {}

    // Blocks of frames: 16-bit values, ints of 32 bits (B-bit values in the top B bits), floats,
    // or the file's own bytes.
    bool shorts(const short *v, sf_count_t n) { return done(sf_writef_short(sf_, v, n), n); }
    bool ints(const int *v, sf_count_t n) { return done(sf_writef_int(sf_, v, n), n); }
    bool floats(const float *v, sf_count_t n) { return done(sf_writef_float(sf_, v, n), n); }
    bool raw(const void *bytes, sf_count_t n, sf_count_t frame_bytes)
    {
        return done(sf_write_raw(sf_, bytes, n * frame_bytes) / frame_bytes, n);
    }

    // Starts the disk on what is not on its way yet.
    void finish() { written_.next(fd_); }

    // Where the next byte goes in the file, or -1.
    off_t offset() const { return ::lseek(fd_, 0, SEEK_CUR); }

    // A write that failed says the system's reason; else libsndfile's, or, where the library
    // saw nothing wrong either, the blocks the values go through could not be had.
    std::string failure() const
    {
        if (output_.failure() != 0)
            return msg::cannot_save_errno(output_.failure());
        if (sf_error(sf_) != SF_ERR_NO_ERROR)
            return msg::cannot_save(msg::sndfile_reason(sf_strerror(sf_)));
        return msg::cannot_save_errno(ENOMEM);
    }

private:
    bool done(sf_count_t written, sf_count_t n)
    {
        // An encoder that passed over a failed write still takes every frame: the save stops
        // there all the same.
        if (written != n || output_.failure() != 0)
            return false;
        frames_ += n;
        if (frames_ - sent_ >= writeback_frames) {
            written_.next(fd_);
            sent_ = frames_;
        }
        return true;
    }

    SNDFILE *sf_;
    int fd_;
    const checked_output &output_;
    sf_count_t frames_ = 0;
    sf_count_t sent_ = 0;  // frames whose writing to the disk has been started
    writeback written_;
};

template <typename T>
std::unique_ptr<T[]> block_of(std::size_t count)
{
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]);
}

// A block of `bytes` whose first byte lies at the same place within a page as byte `offset` of
// the file, so that the pages of the file it is written over go straight to the disk.
class lined_up_block {
public:
    lined_up_block(std::size_t bytes, off_t offset) : memory_(block_of<unsigned char>(bytes + direct_alignment))
    {
        if (!memory_)
            return;
        const auto at = reinterpret_cast<std::uintptr_t>(memory_.get());
        const auto want = static_cast<std::uintptr_t>(offset < 0 ? 0 : offset);
        start_ = memory_.get() + (want - at) % direct_alignment;
    }
    unsigned char *get() const { return start_; }

private:
    std::unique_ptr<unsigned char[]> memory_;
    unsigned char *start_ = nullptr;
};

// 24-bit values packed into the file's bytes and written, the next block packed on a second
// thread while this one writes the last. The blocks are whole pages of the file, lined up with
// it: they go around the page cache (checked_output::write).
bool write_packed_24(sound_writer &out, const int32_t *values, sf_count_t total)
{
    constexpr sf_count_t frames_per_block = sf_count_t{1} << 20;  // 6 MiB of the file, 1536 pages
    const auto block_bytes = static_cast<std::size_t>(frames_per_block) * 6;
    const off_t data_offset = out.offset();
    const lined_up_block blocks[2] = {lined_up_block(block_bytes, data_offset),
                                      lined_up_block(block_bytes, data_offset)};
    if (!blocks[0].get() || !blocks[1].get())
        return false;
    const auto pack = [&](sf_count_t first, unsigned char *into) {
        const sf_count_t n = std::min(frames_per_block, total - first);
        wav_convert::pack_24(values + 2 * first, into, static_cast<std::size_t>(2 * n));
    };
    if (total > 0)
        pack(0, blocks[0].get());
    second_thread packer;
    for (sf_count_t done = 0, k = 0; done < total; done += frames_per_block, k ^= 1) {
        const sf_count_t next = done + frames_per_block;
        unsigned char *next_block = blocks[k ^ 1].get();
        if (next < total)
            packer.run([&pack, next, next_block] { pack(next, next_block); });
        const bool written = out.raw(blocks[k].get(), std::min(frames_per_block, total - done), 6);
        packer.join();
        if (!written)
            return false;
    }
    return true;
}

// Writes `total` frames a block at a time through a block of T: fill(first, n, block) puts the
// values of frames first .. first + n - 1 into it (two a frame), write(block, n) hands them on.
template <typename T, typename Fill, typename Write>
bool write_in_blocks(sf_count_t total, const Fill &fill, const Write &write)
{
    auto block = block_of<T>(static_cast<std::size_t>(2 * block_frames));
    if (!block)
        return false;
    for (sf_count_t done = 0; done < total;) {
        const sf_count_t n = std::min(block_frames, total - done);
        fill(static_cast<std::size_t>(2 * done), static_cast<std::size_t>(2 * n), block.get());
        if (!write(block.get(), n))
            return false;
        done += n;
    }
    return true;
}

// Writes every frame of the values narrowed to the plan's bits with dither, what was clamped or
// made a number counted in `report`; false on the first failure. The dither takes a NaN as
// silence and an infinity as the extreme on its side, as it clamps: those are counted apart.
bool write_dithered(sound_writer &out, value_form form, const void *values, sf_count_t total, const save_plan &plan,
                    wav_convert::tpdf_dither &dither, save_report &report)
{
    const int shift = 32 - plan.bits;
    uint64_t clamped = 0;
    non_numbers &odd = report.made_numbers;
    const bool written = write_in_blocks<int32_t>(
        total,
        [&](std::size_t first, std::size_t count, int32_t *block) {
            if (form.prec == precision::float32)
                wav_convert::count_non_numbers(static_cast<const float *>(values) + first, count, odd);
            wav_convert::narrow(form, values, first, count, plan.bits, dither, clamped, block);
            for (std::size_t k = 0; k < count; ++k)
                block[k] = static_cast<int32_t>(static_cast<uint32_t>(block[k]) << shift);
        },
        [&out](const int32_t *block, sf_count_t n) { return out.ints(block, n); });
    report.clamped += clamped - odd.total();
    return written;
}

// Writes every frame of the values as `plan` says, what was clamped or made a number counted in
// `report`, the dither going on from where `dither` is; false on the first failure.
bool write_values(sound_writer &out, value_form form, const void *values, sf_count_t total, const save_plan &plan,
                  bool raw_24, wav_convert::tpdf_dither &dither, save_report &report)
{
    const auto write_ints = [&out](const int32_t *block, sf_count_t n) { return out.ints(block, n); };
    if (plan.dithered)
        return write_dithered(out, form, values, total, plan, dither, report);
    switch (form.prec) {
    case precision::int16: {
        const auto *v = static_cast<const uint16_t *>(values);
        // libsndfile 1.2.0's MP3 encoder copies only half of each block of 16-bit stereo values it
        // is handed and encodes whatever its buffer held for the rest: 16-bit values go to it as
        // ints (the value in the top 16 bits), which it hands to LAME as they are, and which LAME
        // scales back to the very same 16-bit values.
        if (plan.major == SF_FORMAT_MPEG) {
            return write_in_blocks<int32_t>(
                total,
                [v](std::size_t first, std::size_t count, int32_t *block) {
                    for (std::size_t k = 0; k < count; ++k)
                        block[k] = static_cast<int32_t>(static_cast<uint32_t>(v[first + k] ^ 0x8000u) << 16);
                },
                write_ints);
        }
        return write_in_blocks<uint16_t>(
            total, [v](std::size_t first, std::size_t count, uint16_t *block) { flip_sign_copy(v + first, block, count); },
            [&out](const uint16_t *block, sf_count_t n) { return out.shorts(reinterpret_cast<const short *>(block), n); });
    }
    case precision::int32: {
        const auto *v = static_cast<const int32_t *>(values);
        if (raw_24)
            return write_packed_24(out, v, total);
        if (float_or_lossy(plan.subformat)) {
            // As fractions of full scale: exact for 24 bits, the nearest float for 32.
            return write_in_blocks<float>(
                total,
                [v, form](std::size_t first, std::size_t count, float *block) {
                    for (std::size_t k = 0; k < count; ++k)
                        block[k] = static_cast<float>(std::ldexp(static_cast<double>(v[first + k]), 1 - form.bits));
                },
                [&out](const float *block, sf_count_t n) { return out.floats(block, n); });
        }
        const int shift = 32 - form.bits;
        return write_in_blocks<int32_t>(
            total,
            [v, shift](std::size_t first, std::size_t count, int32_t *block) {
                for (std::size_t k = 0; k < count; ++k)
                    block[k] = static_cast<int32_t>(static_cast<uint32_t>(v[first + k]) << shift);
            },
            write_ints);
    }
    case precision::float32: {
        const auto *v = static_cast<const float *>(values);
        if (plan.subformat != SF_FORMAT_FLOAT && plan.subformat != SF_FORMAT_DOUBLE) {
            // An encoder of integers or a lossy one gets numbers only: LAME aborts on a NaN. LAME
            // also aborts on values far beyond full scale (its quantizer's assertions, from some
            // 10^6 times full scale on): they are held at mp3_most_value.
            const bool mp3 = plan.major == SF_FORMAT_MPEG;
            return write_in_blocks<float>(
                total,
                [v, mp3, &report](std::size_t first, std::size_t count, float *block) {
                    wav_convert::as_numbers(v + first, block, count, report.made_numbers);
                    if (mp3)
                        report.clamped += wav_convert::hold_within(block, count, mp3_most_value);
                },
                [&out](const float *block, sf_count_t n) { return out.floats(block, n); });
        }
        for (sf_count_t done = 0; done < total;) {
            const sf_count_t n = std::min(block_frames, total - done);
            if (!out.floats(v + 2 * done, n))
                return false;
            done += n;
        }
        return true;
    }
    }
    return false;
}

// What of `meta` a file of container `major` keeps, its cue points fitted (cue_chunks.h);
// `report` counts the markers left out and the labels changed.
file_meta meta_kept(const file_meta &meta, int major, save_report &report)
{
    file_meta kept = meta;
    if (keeps_cues(major)) {
        kept.cues = fit_cues(meta.cues, major, report.labels_changed);
        report.markers_left_out = meta.cues.size() - kept.cues.size();
    } else {
        kept.cues.clear();
        report.markers_left_out = meta.cues.size();
    }
    return kept;
}

} // namespace

// A save under way: the file that is to replace the target, libsndfile's writer on it, and what
// goes on from one stretch of values to the next.
struct sound_file_writer::open_save {
    file_replacement out;
    std::unique_ptr<checked_output> output;
    sndfile_ptr sf;
    std::unique_ptr<sound_writer> writer;
    value_form form;
    save_plan plan;
    // 24-bit values packed here and handed over as the file's own bytes, in blocks far larger
    // than libsndfile converts through.
    bool raw_24 = false;
    wav_convert::tpdf_dither dither;
    // The frames past the last whole block given so far, held until the block is whole: the
    // library gets the values in blocks of block_frames from the first frame on, whatever the
    // stretches they came in, as save_sound gives them (an MP3 encoder's output depends on it).
    value_storage pending;
    sf_count_t pending_frames = 0;
    // The chunks of the cue points that go after what libsndfile writes (cue_chunks.h).
    std::string appended;

    // Hands `frames` frames on as the plan says; false on a failure.
    bool hand_on(const void *values, sf_count_t frames, save_report &report)
    {
        return write_values(*writer, form, values, frames, plan, raw_24, dither, report);
    }
};

sound_file_writer::sound_file_writer() = default;
sound_file_writer::~sound_file_writer() = default;

std::string sound_file_writer::begin(value_form form, uint64_t frames, int rate_hz, const char *path,
                                     const save_plan &plan, const wav_tags &tags, const file_meta &meta)
{
    report_ = save_report();
    save_.reset();
    if (rate_hz < 1)
        return msg::cannot_save("the sample has no valid rate");
    if (!path || !*path)
        return msg::cannot_save("no file name");
    const uint64_t data_bytes = frames * stereo_frame_bytes(plan.subformat);
    if (plan.subformat == SF_FORMAT_OPUS && !opus_rate(rate_hz))
        return msg::cannot_save(msg::opus_rates());
    if ((plan.major == SF_FORMAT_WAV || plan.major == SF_FORMAT_WAVEX) && data_bytes > riff_most_data_bytes)
        return msg::cannot_save("too long for a WAV file");
    if (plan.major == SF_FORMAT_AIFF && data_bytes > riff_most_data_bytes)
        return msg::cannot_save("too long for an AIFF file");

    auto save = std::make_unique<open_save>();
    if (const int err = save->out.begin(path))
        return msg::cannot_save_errno(err);
    save->form = form;
    save->plan = plan;
    // Each tag in the charset its container keeps; an empty text is left out.
    const wav_tags fitted = fit_tags(tags, tag_charset_of(plan.major), report_.tag_changes);
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 2;
    info.format = plan.format();
    save->output = std::make_unique<checked_output>(save->out.fd());
    save->sf.reset(save->output->open(info));
    if (!save->sf) {
        const int err = save->output->failure();
        return err != 0 ? msg::cannot_save_errno(err) : msg::cannot_save(msg::sndfile_reason(sf_strerror(nullptr)));
    }
    // The tags and the rest go in before the data: a WAV keeps them in chunks ahead of it. A tag
    // the container has no place for is left out.
    for (const wav_tag &tag : fitted)
        sf_set_string(save->sf.get(), tag.type, tag.text.c_str());
    const file_meta kept = meta_kept(meta, plan.major, report_);
    write_file_meta(save->sf.get(), plan.major, kept);
    save->appended = appended_cue_chunks(plan.major, kept.cues);
    save->raw_24 = form.prec == precision::int32 && form.bits == 24 && !plan.dithered &&
                   plan.subformat == SF_FORMAT_PCM_24 && plain_data_container(plan.major) && little_endian_host &&
                   sf_command(save->sf.get(), SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_FALSE;
    save->writer = std::make_unique<sound_writer>(save->sf.get(), save->out.fd(), *save->output);
    save_ = std::move(save);
    return std::string();
}

std::string sound_file_writer::write(const void *values, uint64_t frames)
{
    if (!save_)
        return msg::cannot_save("no save begun");
    open_save &s = *save_;
    const std::size_t frame_bytes = s.form.frame_bytes();
    const auto *next = static_cast<const unsigned char *>(values);
    auto left = static_cast<sf_count_t>(frames);
    bool written = true;
    if (s.pending_frames > 0) {  // the held block made whole first
        const sf_count_t taken = std::min(left, block_frames - s.pending_frames);
        std::memcpy(static_cast<unsigned char *>(s.pending.data()) + s.pending_frames * frame_bytes, next,
                    static_cast<std::size_t>(taken) * frame_bytes);
        s.pending_frames += taken;
        next += taken * frame_bytes;
        left -= taken;
        if (s.pending_frames == block_frames) {
            written = s.hand_on(s.pending.data(), block_frames, report_);
            s.pending_frames = 0;
        }
    }
    const sf_count_t whole = left / block_frames * block_frames;
    if (written && whole > 0)
        written = s.hand_on(next, whole, report_);
    if (written && left > whole) {
        if (!s.pending)
            s.pending = value_storage::allocate(s.form, static_cast<uint64_t>(block_frames));
        if (!s.pending) {
            save_.reset();
            return msg::cannot_save_errno(ENOMEM);
        }
        std::memcpy(s.pending.data(), next + whole * frame_bytes, static_cast<std::size_t>(left - whole) * frame_bytes);
        s.pending_frames = left - whole;
    }
    if (!written) {
        const std::string failure = s.writer->failure();
        save_.reset();
        return failure;
    }
    return std::string();
}

std::string sound_file_writer::finish()
{
    if (!save_)
        return msg::cannot_save("no save begun");
    if (save_->pending_frames > 0 && !save_->hand_on(save_->pending.data(), save_->pending_frames, report_)) {
        const std::string failure = save_->writer->failure();
        save_.reset();
        return failure;
    }
    const std::unique_ptr<open_save> s = std::move(save_);
    s->writer->finish();
    // Closing writes what the library still holds: an encoder's last blocks, a header's sizes.
    if (sf_close(s->sf.release()) != 0)
        return msg::cannot_save(msg::sndfile_reason(sf_strerror(nullptr)));
    if (s->output->failure() != 0)
        return msg::cannot_save_errno(s->output->failure());
    if (const int err = append_chunks(s->out.fd(), s->appended)) {
        if (err != EFBIG)
            return msg::cannot_save_errno(err);
        return msg::cannot_save(s->plan.major == SF_FORMAT_AIFF ? "too long for an AIFF file with its markers"
                                                                : "too long for a WAV file with its markers");
    }
    if (const int err = s->out.commit())
        return msg::cannot_save_errno(err);
    return std::string();
}

std::string save_sound(value_form form, const void *values, uint64_t frames, int rate_hz, const char *path,
                       const save_plan &plan, const wav_tags &tags, const file_meta &meta, save_report &report)
{
    report = save_report();
    if (frames > 0 && !values)
        return msg::cannot_save("no values to save");
    sound_file_writer writer;
    std::string failure = writer.begin(form, frames, rate_hz, path, plan, tags, meta);
    if (failure.empty())
        failure = writer.write(values, frames);
    if (failure.empty())
        failure = writer.finish();
    report = writer.report();
    return failure;
}

std::string save_sound(value_form form, const void *values, uint64_t frames, int rate_hz, const char *path,
                       const save_plan &plan, const wav_tags &tags, const file_meta &meta, uint64_t *clamped)
{
    save_report report;
    std::string failure = save_sound(form, values, frames, rate_hz, path, plan, tags, meta, report);
    if (clamped)
        *clamped = report.clamped + report.made_numbers.total();
    return failure;
}

std::string save_wav(const sound_data &snd, const char *path, const wav_tags &tags)
{
    if (!snd || snd.form() != form_int16)
        return msg::cannot_save("not a 16-bit stereo sample");
    save_plan plan;
    plan.major = SF_FORMAT_WAV;
    plan.subformat = SF_FORMAT_PCM_16;
    return save_sound(form_int16, snd.heard(), snd.frames(), snd.rate_hz(), path, plan, tags);
}

std::string sndfile_version()
{
    char version[64] = "";
    sf_command(nullptr, SFC_GET_LIB_VERSION, version, sizeof version);
    return version;
}
