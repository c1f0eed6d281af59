// Reading WAV files as Allegro's 16-bit stereo SAMPLEs and writing them back, through libsndfile.
//
// Allegro keeps 16-bit values unsigned (0x8000 is silence); WAV files keep them signed. Both
// directions convert with ^ 0x8000, block by block, so a sample is never held twice; so does
// the conversion of other encodings and of mono, into the sample's own storage.
#include "wavfile.h"

#include "file_replace.h"
#include "memory_pages.h"
#include "read_fully.h"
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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>

namespace msg = wav_messages;

namespace {

constexpr int bytes_per_frame = 4;             // two 16-bit values
constexpr sf_count_t block_frames = 1 << 16;   // 256 KiB: converted while still in cache
constexpr sf_count_t max_frames = INT_MAX;     // create_sample takes an int; 2 * len fits 32 bits
constexpr sf_count_t writeback_frames = 1 << 22;  // a save starts the disk on every 16 MiB written

// Frames to a double block of 16 KiB frames: 256 KiB of stereo doubles.
constexpr sf_count_t dither_block_frames = 1 << 14;
// The most frames a byte of a compressed encoding holds: GSM 6.10 puts 320 in 65 bytes.
constexpr sf_count_t most_frames_per_byte = 5;

// How an encoding libsndfile reads in a WAV converts to 16 bits.
struct encoding {
    bool known = false;  // one that converts
    bool wide = false;   // more than 16 bits: dithered
    int value_bytes = 0; // bytes of one value in the file; 0 for a compressed encoding
};

encoding encoding_of(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return {true, false, 1};
    case SF_FORMAT_PCM_16: return {true, false, 2};
    case SF_FORMAT_PCM_24: return {true, true, 3};
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return {true, true, 4};
    case SF_FORMAT_DOUBLE: return {true, true, 8};
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: return {true, false, 0};
    default: return {};
    }
}

bool is_wav_container(int major)
{
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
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

// A 16-bit PCM WAV keeps its values little-endian, as this host does: they can be taken as they
// are.
constexpr bool little_endian_host = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// Signed file values to Allegro's unsigned form and back, in place.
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
    sf_count_t frames = 0;  // the frames to make room for
    uint64_t promised = 0;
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

} // namespace

wav_source open_wav(const char *path)
{
    if (!path || !*path)
        return refused(msg::no_file_chosen());

    auto open = std::make_unique<wav_source::open_file>();
    // O_NONBLOCK keeps a FIFO from hanging the open; it is cleared once the file is known regular.
    fd_closer &file = open->file;
    file.fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0)
        return refused(msg::cannot_open(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return refused(msg::cannot_open(errno));
    if (S_ISDIR(st.st_mode))
        return refused(msg::a_folder());
    if (!S_ISREG(st.st_mode))
        return refused(msg::not_a_regular_file());
    if (st.st_size == 0)
        return refused(msg::empty_file());
    const int flags = ::fcntl(file.fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK);

    switch (find_sndfile_hazard(file.fd, static_cast<uint64_t>(st.st_size))) {
    case sndfile_hazard::looping_list: return refused(msg::damaged_list());
    case sndfile_hazard::looping_header: return refused(msg::damaged_header());
    case sndfile_hazard::none: break;
    }

    SF_INFO &info = open->info;
    open->sf.reset(sf_open_fd(file.fd, SFM_READ, &info, SF_FALSE));
    if (!open->sf) {
        file.fd = -1;  // libsndfile closes the descriptor of an open that fails
        return refused(msg::unreadable(sf_strerror(nullptr)));
    }

    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int subformat = info.format & SF_FORMAT_SUBMASK;
    if (!is_wav_container(major))
        return refused(msg::not_wav(major));
    if (info.channels > 2)
        return refused(msg::too_many_channels(subformat, info.channels));
    const encoding enc = encoding_of(subformat);
    if (!enc.known || info.channels < 1)
        return refused(msg::not_convertible(subformat, info.channels));
    if (info.samplerate < 1)
        return refused(msg::no_sample_rate());

    // The header's frame count may promise more than the file holds (a writer streaming to a
    // pipe leaves 0xFFFFFFFF or a guess); never reserve more than the file's bytes can fill.
    const int frame_bytes = enc.value_bytes * info.channels;
    const sf_count_t fill = frame_bytes > 0 ? st.st_size / frame_bytes : st.st_size * most_frames_per_byte;
    open->frames = std::min<sf_count_t>(std::max<sf_count_t>(info.frames, 0), fill);
    if (open->frames > max_frames)
        return refused(msg::too_long());
    open->promised = promised_frames(open->sf.get(), info, frame_bytes);

    wav_source source;
    source.kind_.subformat = subformat;
    source.kind_.channels = info.channels;
    source.kind_.rate = info.samplerate;
    source.kind_.conversion = subformat == SF_FORMAT_PCM_16 && info.channels == 2 ? wav_conversion::none
                              : enc.wide                                          ? wav_conversion::dither
                                                                                  : wav_conversion::exact;
    source.file_ = std::move(open);
    return source;
}

namespace {

// Reads frames first .. end - 1 of the data that begins at byte `data_offset` of `fd` straight
// into the sample, block by block, flipping each block's signs while it is in the cache. Gives
// the frames read from `first` on (fewer at the end of the file), or -1 with errno on a failure.
sf_count_t pread_as_is(int fd, off_t data_offset, uint16_t *values, sf_count_t first, sf_count_t end)
{
    prefault_pages(values + 2 * first, static_cast<std::size_t>(end - first) * bytes_per_frame);
    sf_count_t done = first;
    while (done < end) {
        const auto want = static_cast<std::size_t>(std::min(block_frames, end - done)) * bytes_per_frame;
        auto *dst = reinterpret_cast<unsigned char *>(values + 2 * done);
        const read_outcome block = read_fully(fd, dst, want, data_offset + done * bytes_per_frame);
        if (block.failed)
            return -1;
        const std::size_t got = block.bytes;
        const sf_count_t frames_got = static_cast<sf_count_t>(got / bytes_per_frame);
        flip_sign(values + 2 * done, static_cast<std::size_t>(frames_got) * 2);
        done += frames_got;
        if (got < want)
            break;
    }
    return done - first;
}

// 16-bit stereo PCM, whose data libsndfile would only copy: read from the file directly, the
// two halves on two threads, so that both cores take the copies from the page cache and the
// faults of the fresh sample. Gives the frames read, or -1 with errno on a failure.
sf_count_t read_direct(int fd, off_t data_offset, uint16_t *values, sf_count_t frames)
{
    constexpr sf_count_t split_min = sf_count_t{1} << 20;
    if (frames < split_min || std::thread::hardware_concurrency() < 2)
        return pread_as_is(fd, data_offset, values, 0, frames);
    const sf_count_t half = frames / 2 / block_frames * block_frames;
    sf_count_t first = 0;
    int first_errno = 0;
    sf_count_t second = 0;
    int second_errno = 0;
    run_beside(
        [&] {
            first = pread_as_is(fd, data_offset, values, 0, half);
            first_errno = errno;
        },
        [&] {
            second = pread_as_is(fd, data_offset, values, half, frames);
            second_errno = errno;
        });
    if (first < 0 || second < 0) {
        errno = first < 0 ? first_errno : second_errno;
        return -1;
    }
    return first < half ? first : half + second;
}

// 16-bit stereo, as it is: straight into the sample, then the sign flipped in place.
sf_count_t read_as_is(SNDFILE *sf, uint16_t *values, sf_count_t frames)
{
    sf_count_t done = 0;
    while (done < frames) {
        short *dst = reinterpret_cast<short *>(values + 2 * done);
        const sf_count_t got = sf_readf_short(sf, dst, std::min(block_frames, frames - done));
        if (got <= 0)
            break;
        flip_sign(values + 2 * done, static_cast<std::size_t>(got) * 2);
        done += got;
    }
    return done;
}

// 16 bits or fewer, as libsndfile decodes them to 16 bits: each block is read into the place of
// its own stereo frames (a mono block into their second half) and widened there.
sf_count_t read_widened(SNDFILE *sf, uint16_t *values, sf_count_t frames, int channels)
{
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t want = std::min(block_frames, frames - done);
        uint16_t *place = values + 2 * done;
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
    return done;
}

// More than 16 bits: read as libsndfile's normalised doubles, a block at a time, and dithered.
sf_count_t read_dithered(SNDFILE *sf, uint16_t *values, sf_count_t frames, int channels, uint64_t &clamped)
{
    std::unique_ptr<double[]> block(new (std::nothrow) double[static_cast<std::size_t>(dither_block_frames) * 2]);
    if (!block)
        return -1;
    wav_convert::tpdf_dither dither;
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_double(sf, block.get(), std::min(dither_block_frames, frames - done));
        if (got <= 0)
            break;
        wav_convert::dither(block.get(), values + 2 * done, static_cast<std::size_t>(got), channels, dither,
                            clamped);
        done += got;
    }
    return done;
}

} // namespace

wav_load read_wav(wav_source &&source)
{
    if (!source.ok())
        return std::move(source.refusal());
    const std::unique_ptr<wav_source::open_file> open = std::move(source.file_);
    const wav_kind kind = source.kind_;
    SNDFILE *sf = open->sf.get();
    const sf_count_t frames = open->frames;

    // Allegro allocates a sample's data with malloc() and frees it with free(), so a short read
    // can give back the unused tail with realloc(). An empty sample still gets one frame of
    // storage, so that its data is never a null pointer.
    const int storage_frames = static_cast<int>(std::max<sf_count_t>(frames, 1));
    sample_ptr snd(create_sample(16, TRUE, kind.rate, storage_frames));
    if (!snd || !snd->data)
        return msg::out_of_memory();

    auto *values = static_cast<uint16_t *>(snd->data);
    uint64_t clamped = 0;
    sf_count_t done = 0;
    switch (kind.conversion) {
    case wav_conversion::none: {
        // Where the data begin: a seek to the first frame puts the file there.
        const sf_count_t at = sf_seek(sf, 0, SEEK_SET);
        const off_t data_offset = at == 0 ? ::lseek(open->file.fd, 0, SEEK_CUR) : -1;
        if (data_offset < 0 || !little_endian_host) {
            prefault_pages_in_parallel(values, static_cast<std::size_t>(frames) * bytes_per_frame);
            done = read_as_is(sf, values, frames);
            break;
        }
        done = read_direct(open->file.fd, data_offset, values, frames);
        if (done < 0)
            return msg::unreadable(std::strerror(errno));
        break;
    }
    case wav_conversion::exact:
        prefault_pages_in_parallel(values, static_cast<std::size_t>(frames) * bytes_per_frame);
        done = read_widened(sf, values, frames, kind.channels); break;
    case wav_conversion::dither:
        prefault_pages_in_parallel(values, static_cast<std::size_t>(frames) * bytes_per_frame);
        done = read_dithered(sf, values, frames, kind.channels, clamped); break;
    }
    if (done < 0)
        return msg::out_of_memory();
    if (sf_error(sf) != SF_ERR_NO_ERROR)
        return msg::unreadable(sf_strerror(sf));

    if (done < frames) {
        const auto kept = static_cast<std::size_t>(std::max<sf_count_t>(done, 1));
        void *smaller = std::realloc(snd->data, kept * bytes_per_frame);
        if (smaller)
            snd->data = smaller;
    }
    snd->len = static_cast<unsigned long>(done);
    snd->loop_start = 0;
    snd->loop_end = snd->len;

    wav_load result;
    result.sample = snd.release();
    result.header_frames = open->promised;
    result.tags = tags_of(sf);
    result.kind = kind;
    result.clamped = clamped;
    return result;
}

wav_load read_wav(const char *path)
{
    wav_source source = open_wav(path);
    if (source.ok() && source.kind().converted())
        return msg::not_16_bit_stereo(source.kind().subformat, source.kind().channels);
    return read_wav(std::move(source));
}

void dump_frames(std::FILE *out, const SAMPLE *snd)
{
    if (!out || !snd || !snd->data)
        return;
    const auto *values = static_cast<const uint16_t *>(snd->data);
    const unsigned long n = std::min<unsigned long>(100, snd->len);
    for (unsigned long i = 0; i < n; ++i) {
        std::fprintf(out, "%u        %u\n", static_cast<unsigned>(values[2 * i]),
                     static_cast<unsigned>(values[2 * i + 1]));
        std::fflush(out);
    }
}

std::string save_wav(const SAMPLE *snd, const char *path, const wav_tags &tags)
{
    if (!snd || snd->bits != 16 || !snd->stereo || (snd->len > 0 && !snd->data))
        return msg::cannot_save("not a 16-bit stereo sample");
    if (snd->freq < 1)
        return msg::cannot_save("the sample has no valid rate");
    if (!path || !*path)
        return msg::cannot_save("no file name");
    // A plain WAV counts its data in 32 bits.
    constexpr unsigned long wav_max_frames = (0xFFFFFFFFul - 44) / bytes_per_frame;
    if (snd->len > wav_max_frames)
        return msg::cannot_save("too long for a WAV file");

    file_replacement out;
    const std::string failure = out.begin(path);
    if (!failure.empty())
        return failure;

    SF_INFO info{};
    info.samplerate = snd->freq;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *sf = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!sf)
        return msg::cannot_save(msg::sndfile_reason(sf_strerror(nullptr)));
    // The tags go in before the data: a WAV keeps them in a LIST chunk ahead of it.
    for (const wav_tag &tag : tags) {
        if (tag.text.empty())
            continue;
        if (sf_set_string(sf, tag.type, tag.text.c_str()) != SF_ERR_NO_ERROR) {
            std::string reason = msg::sndfile_reason(sf_strerror(sf));
            sf_close(sf);
            return msg::cannot_save(reason);
        }
    }

    const auto *values = static_cast<const uint16_t *>(snd->data);
    const auto total = static_cast<sf_count_t>(snd->len);
    uint16_t block[2 * block_frames];
    sf_count_t sent = 0;  // frames whose writing to the disk has been started
    writeback written;
    for (sf_count_t done = 0; done < total;) {
        const sf_count_t n = std::min(block_frames, total - done);
        flip_sign_copy(values + 2 * done, block, static_cast<std::size_t>(n) * 2);
        if (sf_writef_short(sf, reinterpret_cast<short *>(block), n) != n) {
            std::string reason = msg::sndfile_reason(sf_strerror(sf));
            sf_close(sf);
            return msg::cannot_save(reason);
        }
        done += n;
        if (done - sent >= writeback_frames || done == total) {
            written.next(out.fd());
            sent = done;
        }
    }
    if (sf_close(sf) != 0)
        return msg::cannot_save(msg::sndfile_reason(sf_strerror(nullptr)));
    return out.commit();
}
