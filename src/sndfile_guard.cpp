// Guards against libsndfile 1.2.0, which never returns from opening some damaged files.
//
// How the library comes to loop: it reads a header through a cache of the file's first bytes
// (at most 100 KiB), and skips parts of it with a relative jump whose count is a chunk size
// taken from the file and turned into an int. A size of 2^31 or more becomes a negative jump
// that moves its place in the cache backwards, so that it reads the same bytes again, and again.
// Its parser of LIST and INFO chunks (used for WAV, RIFX and RF64 files) lets such a size
// through whenever bytes-read-so-far + size wraps round 2^32 to no more than the chunk's length:
// an entry claiming 0xFFFFFFF8 bytes sends it back to read that entry again, for ever, without
// touching the file. Nothing outside the library sees that loop, so the chunks are walked here
// first, as the library walks them, and a file on which its place would go backwards is refused.
//
// Every other parser of the library is held to a budget instead: the file is first opened
// through libsndfile's virtual I/O with a number of reads and seeks, and of bytes read,
// proportional to the file's size. An open that spends it is going round in circles; once spent,
// every read finds the end of the file, which ends the library's loops that read.
#include "sndfile_guard.h"

#include <sndfile.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint32_t be32(const unsigned char *p)
{
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

bool is(const unsigned char *id, const char *name) { return std::memcmp(id, name, 4) == 0; }

// The file's bytes, read through a window so that a walk of small fields costs few reads.
class byte_source {
public:
    byte_source(int fd, uint64_t size) : fd_(fd), size_(size) {}

    uint64_t size() const { return size_; }

    // Copies up to `n` bytes at `pos` to `out`; returns how many there were.
    std::size_t read(int64_t pos, void *out, std::size_t n)
    {
        if (pos < 0 || static_cast<uint64_t>(pos) >= size_)
            return 0;
        n = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - static_cast<uint64_t>(pos)));
        if (n > sizeof window_)
            return pread_all(pos, out, n);
        if (pos < window_pos_ || pos + static_cast<int64_t>(n) > window_pos_ + static_cast<int64_t>(window_len_)) {
            window_pos_ = pos;
            window_len_ = pread_all(pos, window_, sizeof window_);
            n = std::min(n, window_len_);
        }
        std::memcpy(out, window_ + (pos - window_pos_), n);
        return n;
    }

private:
    std::size_t pread_all(int64_t pos, void *out, std::size_t n)
    {
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got = ::pread(fd_, static_cast<char *>(out) + done, n - done, static_cast<off_t>(pos + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        return done;
    }

    int fd_;
    uint64_t size_;
    unsigned char window_[16384];
    int64_t window_pos_ = 0;
    std::size_t window_len_ = 0;
};

// libsndfile 1.2.0 loops for ever on a LIST chunk whose entries claim more bytes than the chunk
// holds (the size wraps), so such a file would freeze the program. Walks the chunks of a
// RIFF/RF64 WAVE file and tells whether every LIST chunk lies within the file and every entry
// within its LIST. Other damage is left to libsndfile, which reports it.
bool lists_are_sound(int fd, off_t file_size)
{
    unsigned char head[12];
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))
        return true;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RF64", 4) == 0 ||
                      std::memcmp(head, "BW64", 4) == 0;
    if (!riff || std::memcmp(head + 8, "WAVE", 4) != 0)
        return true;
    const bool sizes_in_ds64 = std::memcmp(head, "RIFF", 4) != 0;
    const auto size = static_cast<uint64_t>(file_size);
    uint64_t pos = 12;
    // Real files have a handful of chunks; zero padding or junk after the last one ends the walk.
    for (int chunks = 0; chunks < 1024 && pos + 8 <= size; ++chunks) {
        unsigned char chunk[8];
        if (::pread(fd, chunk, sizeof chunk, static_cast<off_t>(pos)) != static_cast<ssize_t>(sizeof chunk))
            return true;
        if (!std::all_of(chunk, chunk + 4, [](unsigned char c) { return c >= 0x20 && c < 0x7F; }))
            return true;
        const uint64_t body = pos + 8;
        const uint64_t end = body + le32(chunk + 4);
        // Data up to the end of the file, as a streaming writer leaves it, or data whose size
        // lives in the ds64 chunk: nothing after it can be found from here.
        if (std::memcmp(chunk, "data", 4) == 0 && (end > size || sizes_in_ds64))
            return true;
        if (std::memcmp(chunk, "LIST", 4) == 0) {
            if (end > size)
                return false;
            for (uint64_t entry = body + 4; entry + 8 <= end;) {
                unsigned char entry_head[8];
                if (::pread(fd, entry_head, sizeof entry_head, static_cast<off_t>(entry)) !=
                    static_cast<ssize_t>(sizeof entry_head))
                    return true;
                const uint64_t entry_size = le32(entry_head + 4);
                if (entry_size > end - (entry + 8))
                    return false;
                entry += 8 + entry_size + (entry_size & 1);
            }
        }
        pos = end + (end & 1);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// ID3v2 tags before the audio. libsndfile skips them and then counts every position it seeks to
// or reports from the end of the tags (its file offset). Through virtual I/O it leaves that to
// the caller, so the budgeted open below has to know the offsets, found here as the library
// finds them.

constexpr int64_t first_header_cache = 256;      // the library's first header cache
constexpr int64_t largest_header_cache = 102400; // the most the library lets it grow to

// The library's growth of its header cache to hold `needed` bytes; false when it refuses.
bool grow_cache(int64_t &cache_len, int64_t needed)
{
    const int64_t grown = needed > cache_len ? 2 * std::max<int64_t>(needed, first_header_cache) : 2 * cache_len;
    if (grown > largest_header_cache)
        return false;
    cache_len = grown;
    return true;
}

struct id3_tags {
    int64_t start = 0;        // where the library reads the container's first twelve bytes
    int64_t offset = 0;       // the library's file offset once the tags are skipped
    int64_t offset_after = 0; // the offset it then seeks from: for MPEG audio, that of the last tag
    int64_t cache_len = first_header_cache;
    std::vector<int64_t> seek_offsets;  // the offset of each seek made to skip a tag, in order
};

id3_tags skip_id3_tags(byte_source &src)
{
    id3_tags tags;
    int64_t pos = 0;
    int64_t last_tag = 0;
    int skipped = 0;
    for (;;) {
        unsigned char head[12];
        tags.start = pos;
        if (src.read(pos, head, sizeof head) != sizeof head)
            break;
        if (!(is(head, "ID3\x02") || is(head, "ID3\x03") || is(head, "ID3\x04")))
            break;
        const int64_t length = 10 + (int64_t{head[6] & 0x7Fu} << 21 | int64_t{head[7] & 0x7Fu} << 14 |
                                     int64_t{head[8] & 0x7Fu} << 7 | int64_t{head[9] & 0x7Fu});
        if (tags.offset + length >= static_cast<int64_t>(src.size()))
            break;
        // The library's jump to the end of the tag: ten bytes of it are read, twelve are cached.
        if (10 + length >= tags.cache_len)
            grow_cache(tags.cache_len, length);
        if (length > tags.cache_len) {
            tags.seek_offsets.push_back(tags.offset);
            pos = tags.offset + length;
        } else if (length > 12) {
            pos = std::min<int64_t>(pos + length, static_cast<int64_t>(src.size()));
        } else {
            pos += 12;
        }
        last_tag = tags.offset;
        tags.offset += length;
        ++skipped;
    }
    tags.offset_after = tags.offset;
    // MPEG audio after tags: its decoder is handed the file from the last tag on.
    unsigned char sync[4];
    if (skipped > 0 && src.read(tags.start, sync, sizeof sync) == sizeof sync && sync[0] == 0xFF &&
        (sync[1] & 0xE0) == 0xE0 && (sync[1] & 0x18) != 0x08 && (sync[1] & 0x06) != 0 &&
        (sync[2] & 0xF0) != 0xF0 && (sync[2] & 0x0C) != 0x0C)
        tags.offset_after = last_tag;
    return tags;
}

// ---------------------------------------------------------------------------------------------
// The walk of a WAV, RIFX or RF64 header as libsndfile 1.2.0 walks it (wav_read_header,
// rf64_read_header, wavlike_subchunk_parse): the same fields read in the same order, the same
// jumps with the same 32-bit arithmetic, and a model of its header cache, which ends its walk
// where the library's ends. Where the library's place would go back to where it has been, the
// walk stops with the hazard; where the library would give up on the file, it stops with none.

class header_walk {
public:
    header_walk(byte_source &src, const id3_tags &tags)
        : src_(src), offset_(tags.offset), length_(static_cast<int64_t>(src.size())), pos_(tags.start),
          cache_len_(tags.cache_len)
    {
    }

    sndfile_hazard wav();
    sndfile_hazard rf64();

private:
    enum : unsigned { have_riff = 1, have_wave = 2, have_fmt = 4, have_data = 8, have_ds64 = 16 };

    // The library's position in the file, which it tests against the file's length.
    int64_t tell() const { return pos_ - offset_; }

    // Room in the cache for a field of `n` bytes, as psf_binheader_readf and header_read ask.
    bool room(int64_t n)
    {
        if (cache_ + 16 >= cache_len_ && !grow_cache(cache_len_, 16))
            return false;
        return !(cache_ + n >= cache_len_ && !grow_cache(cache_len_, n));
    }

    // Reads `n` bytes as the library's header_read: all of them, or none and no move.
    bool take(void *out, int64_t n)
    {
        if (!room(n) || src_.read(pos_, out, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n))
            return false;
        pos_ += n;
        cache_ += n;
        return true;
    }

    bool marker(unsigned char id[4])
    {
        std::memset(id, 0, 4);
        return take(id, 4);
    }

    uint32_t u32(bool *ok = nullptr)
    {
        unsigned char b[4] = {0, 0, 0, 0};
        const bool got = take(b, 4);
        if (ok)
            *ok = got;
        return got ? (big_ ? be32(b) : le32(b)) : 0;
    }

    int64_t u64()
    {
        unsigned char b[8] = {};
        if (!take(b, 8))
            return 0;
        return static_cast<int64_t>(uint64_t{le32(b)} | uint64_t{le32(b + 4)} << 32);
    }

    // Skips `n` bytes as raw bytes read ("b"): what the library counts as read.
    int64_t skip_bytes(int64_t n)
    {
        unsigned char sink[2048];
        if (n <= 0 || n > static_cast<int64_t>(sizeof sink))
            return 0;
        return take(sink, n) ? n : 0;
    }

    // The library's relative jump ("j") by a count that is an int: false when it moves its place
    // in the cache backwards.
    bool jump(int32_t count)
    {
        if (cache_ + 16 >= cache_len_ && !grow_cache(cache_len_, 16))
            return true;
        if (count < 0) {
            if (cache_ + count < 0)
                return true;  // the library does not move at all
            cache_ += count;
            pos_ += count;
            return false;
        }
        if (cache_ + count >= cache_len_)
            grow_cache(cache_len_, count);
        if (cache_ >= cache_len_ || cache_ + count > cache_len_) {
            pos_ += count;  // jumped in the file, past the cache
            return true;
        }
        const int64_t there = std::min<int64_t>(count, std::max<int64_t>(0, static_cast<int64_t>(src_.size()) - pos_));
        pos_ += there;
        cache_ += there;
        return true;
    }

    // The library's seek in the file, which leaves its header cache where it is.
    void seek_on(int64_t count)
    {
        if (count > 0 && pos_ > std::numeric_limits<int64_t>::max() - count)
            return;
        if (pos_ + count >= 0)
            pos_ += count;
    }

    sndfile_hazard list(uint32_t chunk_length);
    sndfile_hazard exif(uint32_t length, uint32_t &bytes);
    void smpl(uint32_t chunk_length);

    byte_source &src_;
    bool big_ = false;
    int64_t offset_;
    int64_t length_;  // the file's length as the library holds it
    int64_t pos_;
    int64_t cache_ = 0;
    int64_t cache_len_;
    unsigned channels_ = 0;
};

sndfile_hazard header_walk::wav()
{
    unsigned char id[4];
    src_.read(pos_, id, 4);
    big_ = is(id, "RIFX");
    uint32_t size = 0;
    uint32_t riff_size = 0;
    unsigned stage = 0;
    for (;;) {
        jump(static_cast<int32_t>(size & 1));
        const int64_t chunk_cache = cache_;
        if (!marker(id))
            return sndfile_hazard::none;
        size = u32();
        if (is(id, "\0\0\0\0"))
            return sndfile_hazard::none;

        if (is(id, "RIFF") || is(id, "RIFX")) {
            if (stage)
                return sndfile_hazard::none;
            stage |= have_riff;
            riff_size = size;
            if (offset_ > 0 && length_ > int64_t{riff_size} + 8)
                length_ = int64_t{riff_size} + 8;
            else if (length_ < int64_t{riff_size} + 8)
                riff_size = static_cast<uint32_t>(length_ - 8);
            unsigned char wave[4];
            if (!marker(wave) || !is(wave, "WAVE"))
                return sndfile_hazard::none;
            stage |= have_wave;
            size = 0;
        } else if (is(id, "fmt ")) {
            if ((stage & (have_riff | have_wave)) != (have_riff | have_wave))
                return sndfile_hazard::none;
            if (!(stage & have_fmt)) {  // a second fmt chunk is not skipped: its body is read as chunks
                stage |= have_fmt;
                if (static_cast<int32_t>(size) < 16)
                    return sndfile_hazard::none;
                unsigned char channels[2] = {0, 0};
                src_.read(pos_ + 2, channels, 2);
                channels_ = big_ ? (channels[0] << 8 | channels[1]) : (channels[1] << 8 | channels[0]);
                jump(static_cast<int32_t>(size));
            }
        } else if (is(id, "data")) {
            if ((stage & (have_riff | have_wave | have_fmt)) != (have_riff | have_wave | have_fmt))
                return sndfile_hazard::none;
            stage |= have_data;
            int64_t data_length = size;
            const int64_t data_offset = tell();
            if (data_offset > 0) {
                if (size == 0 && riff_size == 8 && length_ > 44)
                    data_length = length_ - data_offset;
                if (data_length > length_ - data_offset)
                    data_length = length_ - data_offset;
                data_length += size & 1;
                size = 0;
            }
            if (data_offset >= 0)
                seek_on(data_length);
        } else if (is(id, "fact")) {
            if ((stage & (have_riff | have_wave)) != (have_riff | have_wave))
                return sndfile_hazard::none;
            u32();
            if (size > 4)
                jump(static_cast<int32_t>(size - 4));
        } else if (is(id, "PEAK")) {
            if ((stage & (have_riff | have_wave | have_fmt)) != (have_riff | have_wave | have_fmt))
                return sndfile_hazard::none;
            if (size != 8 + 8 * channels_)
                return sndfile_hazard::none;
            jump(static_cast<int32_t>(size));
        } else if (is(id, "cue ")) {
            const uint32_t count = u32();
            uint32_t read = 4;
            if (count <= 2500) {
                unsigned char point[24];
                for (uint32_t k = 0; k < count && take(point, sizeof point); ++k)
                    read += sizeof point;
            }
            if (read != size)
                jump(static_cast<int32_t>(size - read));
        } else if (is(id, "smpl")) {
            smpl(size);
        } else if (is(id, "acid")) {
            unsigned char fields[24];
            take(fields, sizeof fields);
            jump(static_cast<int32_t>(size - 24));
        } else if (is(id, "LIST") || is(id, "INFO")) {
            const sndfile_hazard found = list(size);
            if (found != sndfile_hazard::none)
                return found;
        } else if (is(id, "bext") || is(id, "cart") || is(id, "PAD ") || is(id, "iXML") || is(id, "strc") ||
                   is(id, "afsp") || is(id, "clm ") || is(id, "elmo") || is(id, "levl") || is(id, "plst") ||
                   is(id, "minf") || is(id, "elm1") || is(id, "regn") || is(id, "ovwf") || is(id, "inst") ||
                   is(id, "AFAn") || is(id, "umid") || is(id, "SyLp") || is(id, "Cr8r") || is(id, "JUNK") ||
                   is(id, "_PMX") || is(id, "DISP") || is(id, "MEXT") || is(id, "FLLR")) {
            jump(static_cast<int32_t>(size));
        } else {
            if (size >= 0xFFFF0000u)
                return sndfile_hazard::none;
            if (std::memcmp(id, "TAG", 3) == 0 && tell() - 8 + 128 == length_)
                return sndfile_hazard::none;
            if (std::all_of(id, id + 4, [](unsigned char c) { return c >= ' ' && c <= '~'; }))
                jump(static_cast<int32_t>(size));
            else if (tell() & 3)
                jump(-3);
            else
                return sndfile_hazard::none;
        }

        if (int64_t{size} >= length_ || tell() >= length_ - 4)
            return sndfile_hazard::none;
        if (cache_ + (size & 1) <= chunk_cache)
            return sndfile_hazard::looping_header;
    }
}

sndfile_hazard header_walk::rf64()
{
    unsigned char id[4];
    pos_ += 12;  // RF64, its size and WAVE, already in the cache
    cache_ = 12;
    int64_t riff_size = 0, data_size = 0;
    unsigned stage = 0;
    for (;;) {
        const int64_t chunk_cache = cache_;
        if (!marker(id))
            return sndfile_hazard::none;
        const uint32_t size = u32();
        if (is(id, "\0\0\0\0"))
            return sndfile_hazard::none;

        if (is(id, "ds64")) {
            if (!(stage & have_ds64)) {
                riff_size = u64();
                data_size = u64();
                u64();
                const uint32_t table = u32();
                if (!jump(static_cast<int32_t>(table)))
                    return sndfile_hazard::looping_header;
                const uint32_t read = 28 + table;
                if (size != read && size >= read + 4) {
                    unsigned char next[4];
                    marker(next);
                    if (is(next, "fmt "))
                        jump(-4);
                    else if (!jump(static_cast<int32_t>(size - read - 4)))
                        return sndfile_hazard::looping_header;
                }
                stage |= have_ds64;
            }
        } else if (is(id, "fmt ")) {
            if (static_cast<int32_t>(size) < 16)
                return sndfile_hazard::none;
            unsigned char channels[2] = {0, 0};
            src_.read(pos_ + 2, channels, 2);
            channels_ = channels[1] << 8 | channels[0];
            jump(static_cast<int32_t>(size));
            stage |= have_fmt;
        } else if (is(id, "bext") || is(id, "cart") || is(id, "JUNK") || is(id, "PAD ")) {
            jump(static_cast<int32_t>(size));
        } else if (is(id, "LIST") || is(id, "INFO")) {
            const sndfile_hazard found = list(size);
            if (found != sndfile_hazard::none)
                return found;
        } else if (is(id, "PEAK")) {
            if ((stage & (have_ds64 | have_fmt)) != (have_ds64 | have_fmt) || size != 8 + 8 * channels_)
                return sndfile_hazard::none;
            jump(static_cast<int32_t>(size));
        } else if (is(id, "data")) {
            int64_t data_length = -1;
            if (stage & have_ds64)
                data_length = data_size;
            else if (size != 0xFFFFFFFFu)
                data_length = size;
            const int64_t data_offset = tell();
            if (data_offset > 0) {
                if (size == 0 && riff_size == 8 && length_ > 44)
                    data_length = length_ - data_offset;
                seek_on(data_length);
            }
        } else {
            if (size >= 0xFFFF0000u)
                return sndfile_hazard::none;
            if (std::all_of(id, id + 4, [](unsigned char c) { return c >= ' ' && c <= '~'; }))
                jump(static_cast<int32_t>(size));
            else if (tell() & 3)
                jump(-3);
            else
                return sndfile_hazard::none;
        }

        if ((!is(id, "data") && int64_t{size} >= length_) || tell() >= length_ - 4)
            return sndfile_hazard::none;
        if (cache_ <= chunk_cache)
            return sndfile_hazard::looping_header;
    }
}

// The entries of a LIST or INFO chunk (wavlike_subchunk_parse), with its 32-bit counts.
sndfile_hazard header_walk::list(uint32_t chunk_length)
{
    if (chunk_length <= 8) {
        unsigned char kind[4];
        marker(kind);
        jump(static_cast<int32_t>(chunk_length - 4));
        return sndfile_hazard::none;
    }
    if (tell() + int64_t{chunk_length} > length_)
        chunk_length = static_cast<uint32_t>(length_ - tell());

    uint32_t bytes = 0;
    while (bytes < chunk_length) {
        unsigned char id[4];
        if (!marker(id))
            break;
        bytes += 4;
        if (is(id, "adtl") || is(id, "INFO"))
            continue;
        if (is(id, "exif")) {
            if (chunk_length > bytes) {
                uint32_t read = 0;
                const sndfile_hazard found = exif(chunk_length - bytes, read);
                if (found != sndfile_hazard::none)
                    return found;
                bytes += read;
            }
            continue;
        }
        if (is(id, "data")) {
            jump(-4);  // back to the data chunk, which the caller reads next
            return sndfile_hazard::none;
        }
        if (is(id, "\0\0\0\0"))
            break;

        const bool text = is(id, "ISFT") || is(id, "ICOP") || is(id, "IARL") || is(id, "IART") || is(id, "ICMT") ||
                          is(id, "ICRD") || is(id, "IENG") || is(id, "IGNR") || is(id, "INAM") || is(id, "IPRD") ||
                          is(id, "ISBJ") || is(id, "ISRC") || is(id, "IAUT") || is(id, "ITRK");
        if (text) {
            uint32_t size = u32();
            bytes += 4;
            size += size & 1;
            if (size >= 2048 || bytes + size > chunk_length)
                break;
            bytes += static_cast<uint32_t>(skip_bytes(size));
        } else if (is(id, "labl")) {
            uint32_t size = u32();
            u32();
            bytes += 8;
            size -= 4;
            size += size & 1;
            if (size < 1 || size >= 2048 || bytes + size > chunk_length)
                break;
            bytes += static_cast<uint32_t>(skip_bytes(size));
        } else if (is(id, "DISP") || is(id, "ltxt") || is(id, "note")) {
            u32();
            bytes += 4;
            break;
        } else {
            uint32_t size = u32();
            bytes += 4;
            size += size & 1;
            if (bytes + size > chunk_length)
                break;
            if (!jump(static_cast<int32_t>(size)))
                return sndfile_hazard::looping_list;
            bytes += size;
        }
    }
    if (chunk_length > bytes && !jump(static_cast<int32_t>(chunk_length - bytes)))
        return sndfile_hazard::looping_list;
    return sndfile_hazard::none;
}

// An exif list inside a LIST chunk (exif_subchunk_parse); `bytes` gets what it counts as read.
sndfile_hazard header_walk::exif(uint32_t length, uint32_t &bytes)
{
    bytes = 0;
    while (bytes < length) {
        unsigned char id[4];
        if (!marker(id))
            break;
        bytes += 4;
        if (is(id, "ever")) {
            jump(4);
            u32();
            bytes += 8;
        } else if (is(id, "olym")) {
            uint32_t size = u32();
            bytes += 4;
            if (size > length || bytes + size > length)
                continue;
            size += size & 1;
            if (!jump(static_cast<int32_t>(size)))
                return sndfile_hazard::looping_list;
            bytes += size;
        } else if (is(id, "emnt") || is(id, "emdl") || is(id, "ecor") || is(id, "etim") || is(id, "erel") ||
                   is(id, "eucm")) {
            uint32_t size = u32();
            bytes += 8;
            size += size & 1;
            if (size >= 4096)
                return sndfile_hazard::none;
            unsigned char text[4096] = {};
            const bool got = take(text, size);
            bytes += got ? size : 0;
            if (is(id, "emdl") && got && size == std::strlen(reinterpret_cast<const char *>(text))) {
                jump(2);
                bytes += 2;
            }
            if (size > length)
                return sndfile_hazard::none;
        }
    }
    return sndfile_hazard::none;
}

// A sampler chunk (wav_read_smpl_chunk), which reads as far as its counts say.
void header_walk::smpl(uint32_t chunk_length)
{
    chunk_length += chunk_length & 1;
    uint32_t fields[8] = {};
    for (uint32_t &field : fields)
        field = u32();
    uint32_t bytes = 32;
    const uint32_t loops = fields[7];
    if (loops == 0 && chunk_length == bytes)
        return;
    u32();
    bytes += 4;
    for (bool more = true; more && loops > 0 && chunk_length - bytes >= 24;) {
        bool got = false;
        u32(&got);
        if (!got)
            break;
        for (int k = 0; k < 5; ++k)
            u32();
        bytes += 24;
        more = pos_ < static_cast<int64_t>(src_.size());
    }
    const auto rest = static_cast<int32_t>(chunk_length - bytes);
    unsigned char byte;
    for (int32_t k = 0; k < rest && take(&byte, 1); ++k) {
    }
}

// ---------------------------------------------------------------------------------------------
// The budgeted open.

struct budget_io {
    int fd;
    int64_t size;
    const id3_tags *tags;
    int64_t pos = 0;
    std::size_t seeks_made = 0;
    int64_t calls_left = 0;
    int64_t bytes_left = 0;
    bool spent = false;

    bool charge(int64_t bytes)
    {
        if (!spent && (--calls_left < 0 || (bytes_left -= bytes) < 0))
            spent = true;
        return !spent;
    }
    // What the library's positions count from, as with a descriptor it opened itself.
    int64_t offset() const { return tags->offset_after; }
};

sf_count_t budget_length(void *user)
{
    auto &io = *static_cast<budget_io *>(user);
    io.charge(0);
    return io.size;
}

sf_count_t budget_seek(sf_count_t offset, int whence, void *user)
{
    auto &io = *static_cast<budget_io *>(user);
    if (!io.charge(0)) {
        io.pos = io.size;
        return io.size - io.offset();
    }
    int64_t from = io.offset();
    if (whence == SEEK_SET && io.seeks_made < io.tags->seek_offsets.size())
        from = io.tags->seek_offsets[io.seeks_made++];
    const int64_t base = whence == SEEK_SET ? from : whence == SEEK_CUR ? io.pos : io.size;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        return -1 - from;
    io.pos = target;
    return target - from;
}

sf_count_t budget_read(void *out, sf_count_t count, void *user)
{
    auto &io = *static_cast<budget_io *>(user);
    if (count <= 0 || !io.charge(count))
        return 0;
    sf_count_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(io.fd, static_cast<char *>(out) + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(io.pos + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    io.pos += done;
    return done;
}

sf_count_t budget_tell(void *user)
{
    auto &io = *static_cast<budget_io *>(user);
    if (!io.charge(0))
        io.pos = io.size;
    return io.pos - io.offset();
}

// Opens the file with libsndfile through a budget of calls and bytes; false when the open spent
// it. A real header takes a few dozen reads; the decoders of compressed formats read frames,
// at most a few times over the file.
bool opens_within_budget(int fd, int64_t size, const id3_tags &tags)
{
    budget_io io{fd, size, &tags};
    io.calls_left = 65536 + size / 64;
    io.bytes_left = (int64_t{16} << 20) + 4 * size;
    SF_VIRTUAL_IO vio{budget_length, budget_seek, budget_read, nullptr, budget_tell};
    SF_INFO info{};
    if (SNDFILE *sf = sf_open_virtual(&vio, SFM_READ, &info, &io))
        sf_close(sf);
    return !io.spent;
}

} // namespace

sndfile_hazard find_sndfile_hazard(int fd, uint64_t size)
{
    if (!lists_are_sound(fd, static_cast<off_t>(size)))
        return sndfile_hazard::looping_list;

    byte_source src(fd, size);
    const id3_tags tags = skip_id3_tags(src);
    unsigned char head[12];
    if (src.read(tags.start, head, sizeof head) == sizeof head && is(head + 8, "WAVE")) {
        header_walk walk(src, tags);
        sndfile_hazard found = sndfile_hazard::none;
        if (is(head, "RIFF") || is(head, "RIFX"))
            found = walk.wav();
        else if (is(head, "RF64"))
            found = walk.rf64();
        if (found != sndfile_hazard::none)
            return found;
    }
    if (!opens_within_budget(fd, static_cast<int64_t>(size), tags))
        return sndfile_hazard::looping_header;
    return sndfile_hazard::none;
}
