// SPDX-License-Identifier: GPL-3.0-or-later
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

#include "read_fully.h"

#include <sndfile.h>

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <optional>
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

// ---------------------------------------------------------------------------------------------
// Chunk ids and the layouts read, as libsndfile names them.

// A chunk's id: its four bytes in file order as one number (libsndfile's MAKE_MARKER), the same
// in a big-endian RIFX file, so that ids are compared and switched on as numbers.
constexpr uint32_t marker(const char (&name)[5])
{
    return uint32_t{static_cast<unsigned char>(name[0])} | uint32_t{static_cast<unsigned char>(name[1])} << 8 |
           uint32_t{static_cast<unsigned char>(name[2])} << 16 | uint32_t{static_cast<unsigned char>(name[3])} << 24;
}

namespace chunk_id {
// Containers and forms.
constexpr uint32_t riff = marker("RIFF"), rifx = marker("RIFX"), rf64 = marker("RF64"), bw64 = marker("BW64");
constexpr uint32_t wave = marker("WAVE");
constexpr uint32_t id3v2_2 = marker("ID3\x02"), id3v2_3 = marker("ID3\x03"), id3v2_4 = marker("ID3\x04");
constexpr uint32_t id3v1 = marker("TAG\0");  // three characters: compare under first_three
constexpr uint32_t first_three = 0x00FFFFFFu;
// The chunks of a WAVE form.
constexpr uint32_t ds64 = marker("ds64"), fmt = marker("fmt "), data = marker("data"), fact = marker("fact");
constexpr uint32_t peak = marker("PEAK"), cue = marker("cue "), smpl = marker("smpl"), acid = marker("acid");
constexpr uint32_t list = marker("LIST"), info = marker("INFO"), adtl = marker("adtl"), exif = marker("exif");
constexpr uint32_t bext = marker("bext"), cart = marker("cart"), pad = marker("PAD "), junk = marker("JUNK");
constexpr uint32_t ixml = marker("iXML"), strc = marker("strc"), afsp = marker("afsp"), clm = marker("clm ");
constexpr uint32_t elmo = marker("elmo"), levl = marker("levl"), plst = marker("plst"), minf = marker("minf");
constexpr uint32_t elm1 = marker("elm1"), regn = marker("regn"), ovwf = marker("ovwf"), inst = marker("inst");
constexpr uint32_t afan = marker("AFAn"), umid = marker("umid"), sylp = marker("SyLp"), cr8r = marker("Cr8r");
constexpr uint32_t pmx = marker("_PMX"), disp = marker("DISP"), mext = marker("MEXT"), fllr = marker("FLLR");
// The entries of a LIST: texts, a cue point's label and texts the library stops at.
constexpr uint32_t isft = marker("ISFT"), icop = marker("ICOP"), iarl = marker("IARL"), iart = marker("IART");
constexpr uint32_t icmt = marker("ICMT"), icrd = marker("ICRD"), ieng = marker("IENG"), ignr = marker("IGNR");
constexpr uint32_t inam = marker("INAM"), iprd = marker("IPRD"), isbj = marker("ISBJ"), isrc = marker("ISRC");
constexpr uint32_t iaut = marker("IAUT"), itrk = marker("ITRK");
constexpr uint32_t labl = marker("labl"), ltxt = marker("ltxt"), note = marker("note");
// The entries of an exif list.
constexpr uint32_t ever = marker("ever"), olym = marker("olym"), emnt = marker("emnt"), emdl = marker("emdl");
constexpr uint32_t ecor = marker("ecor"), etim = marker("etim"), erel = marker("erel"), eucm = marker("eucm");
} // namespace chunk_id

// In bytes. Counts that the library keeps in 32 bits are 32-bit here too: its sums wrap.
constexpr uint32_t id_bytes = 4;               // a chunk's or an entry's id
constexpr uint32_t size_field_bytes = 4;       // the size after it
constexpr uint32_t chunk_head_bytes = id_bytes + size_field_bytes;
constexpr uint32_t riff_head_bytes = 12;       // "RIFF", the size of what follows, "WAVE"
constexpr uint32_t riff_form_offset = 8;       // where "WAVE" lies in it
constexpr uint32_t list_kind_bytes = 4;        // "INFO" or "adtl", first in a LIST
constexpr uint32_t short_list_bytes = 8;       // a LIST no longer: the library skips it whole
constexpr uint32_t ds64_fields_bytes = 28;     // RIFF size, data size, sample count; table length
constexpr uint32_t fmt_least_bytes = 16;       // the fields of WAVE_FORMAT_PCM
constexpr uint32_t fmt_channels_offset = 2;    // after the format tag
constexpr uint32_t peak_head_bytes = 8;        // version and time stamp...
constexpr uint32_t peak_channel_bytes = 8;     // ...then a value and its position for each channel
constexpr uint32_t cue_count_bytes = 4;        // the number of cue points...
constexpr uint32_t cue_point_bytes = 24;       // ...then each point
constexpr uint32_t most_cue_points = 2500;     // more, and the library reads none
constexpr uint32_t acid_bytes = 24;
constexpr uint32_t field_bytes = 4;            // a 32-bit field
constexpr uint32_t smpl_fields = 8;            // the 32-bit fields up to the loop count...
constexpr uint32_t smpl_loop_fields = 6;       // ...and those of each loop
constexpr uint32_t labl_cue_id_bytes = 4;      // a label's cue point, counted in its size
constexpr uint32_t text_buffer_bytes = 2048;   // a text entry that does not fit ends the LIST
constexpr uint32_t exif_text_bytes = 4096;     // an exif text that does not fit ends the exif list
constexpr uint32_t ever_bytes = 8;             // an exif version: a size, then the version
constexpr int64_t id3_head_bytes = 10;         // "ID3", version, flags, a synchsafe size
constexpr int64_t id3v1_tag_bytes = 128;       // an ID3v1 tag, which ends some files
constexpr int64_t probe_bytes = 12;            // what the library reads to tell a container
constexpr int64_t canonical_header_bytes = 44; // RIFF head, a 16-byte fmt chunk, data's head
constexpr uint32_t unfinished_riff_size = 8;   // a RIFF size that counts no chunk: never finished
constexpr uint32_t data_size_unknown = 0xFFFFFFFFu;  // RF64: the size is in ds64
constexpr uint32_t far_beyond = 0xFFFF0000u;   // an unknown chunk's size the library gives up on

// Chunk ids are letters, digits, spaces and signs: a chunk that the library meets at a place
// where none begins shows other bytes.
bool printable_id(uint32_t id)
{
    for (int k = 0; k < 4; ++k) {
        const uint32_t c = (id >> (8 * k)) & 0xFFu;
        if (c < ' ' || c > '~')
            return false;
    }
    return true;
}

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
            return read_fully(fd_, out, n, static_cast<off_t>(pos)).bytes;
        if (pos < window_pos_ || pos + static_cast<int64_t>(n) > window_pos_ + static_cast<int64_t>(window_len_)) {
            window_pos_ = pos;
            window_len_ = read_fully(fd_, window_, sizeof window_, static_cast<off_t>(pos)).bytes;
            n = std::min(n, window_len_);
        }
        std::memcpy(out, window_ + (pos - window_pos_), n);
        return n;
    }

    // The id and size of the chunk or LIST entry at `pos`; false when the file ends first.
    bool chunk_head(uint64_t pos, uint32_t &id, uint32_t &size)
    {
        unsigned char head[chunk_head_bytes];
        if (read(static_cast<int64_t>(pos), head, sizeof head) != sizeof head)
            return false;
        id = le32(head);
        size = le32(head + id_bytes);
        return true;
    }

private:
    int fd_;
    uint64_t size_;
    unsigned char window_[16384];
    int64_t window_pos_ = 0;
    std::size_t window_len_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The chunks as they lie in the file, whatever the library makes of them.

// Real files have a handful of chunks; zero padding or junk after the last one ends the walk.
constexpr int most_plain_chunks = 1024;

// libsndfile 1.2.0 loops for ever on a LIST chunk whose entries claim more bytes than the chunk
// holds (the size wraps), so such a file would freeze the program. Walks the chunks of a
// RIFF/RF64 WAVE file and tells whether every LIST chunk lies within the file and every entry
// within its LIST. Other damage is left to libsndfile, which reports it.
bool lists_are_sound(byte_source &src)
{
    unsigned char head[riff_head_bytes];
    if (src.read(0, head, sizeof head) != sizeof head)
        return true;
    const uint32_t container = le32(head);
    const bool riff = container == chunk_id::riff || container == chunk_id::rf64 || container == chunk_id::bw64;
    if (!riff || le32(head + riff_form_offset) != chunk_id::wave)
        return true;
    const bool sizes_in_ds64 = container != chunk_id::riff;
    const uint64_t size = src.size();
    uint64_t pos = riff_head_bytes;
    for (int chunks = 0; chunks < most_plain_chunks && pos + chunk_head_bytes <= size; ++chunks) {
        uint32_t id = 0, chunk_size = 0;
        if (!src.chunk_head(pos, id, chunk_size) || !printable_id(id))
            return true;
        const uint64_t body = pos + chunk_head_bytes;
        const uint64_t end = body + chunk_size;
        // Data up to the end of the file, as a streaming writer leaves it, or data whose size
        // lives in the ds64 chunk: nothing after it can be found from here.
        if (id == chunk_id::data && (end > size || sizes_in_ds64))
            return true;
        if (id == chunk_id::list) {
            if (end > size)
                return false;
            for (uint64_t entry = body + list_kind_bytes; entry + chunk_head_bytes <= end;) {
                uint32_t entry_id = 0, entry_size = 0;
                if (!src.chunk_head(entry, entry_id, entry_size))
                    return true;
                if (entry_size > end - (entry + chunk_head_bytes))
                    return false;
                entry += chunk_head_bytes + uint64_t{entry_size} + (entry_size & 1);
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
constexpr int64_t header_slack = 16;             // room it makes in the cache before each field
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

// The length of the ID3v2 tag whose head is `head`, its head included; 0 when it is none.
int64_t id3_tag_length(const unsigned char *head)
{
    const uint32_t id = le32(head);
    if (id != chunk_id::id3v2_2 && id != chunk_id::id3v2_3 && id != chunk_id::id3v2_4)
        return 0;
    constexpr int size_offset = 6;  // after the version and the flags: 7 bits in each byte
    const unsigned char *size = head + size_offset;
    return id3_head_bytes + (int64_t{size[0] & 0x7Fu} << 21 | int64_t{size[1] & 0x7Fu} << 14 |
                             int64_t{size[2] & 0x7Fu} << 7 | int64_t{size[3] & 0x7Fu});
}

// Whether `b` starts an MPEG audio frame, as the library's test of a file after ID3 tags has it.
bool mpeg_frame_sync(const unsigned char *b)
{
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x18) != 0x08 && (b[1] & 0x06) != 0 &&
           (b[2] & 0xF0) != 0xF0 && (b[2] & 0x0C) != 0x0C;
}

id3_tags skip_id3_tags(byte_source &src)
{
    id3_tags tags;
    int64_t pos = 0;
    int64_t last_tag = 0;
    int skipped = 0;
    for (;;) {
        unsigned char head[probe_bytes];
        tags.start = pos;
        if (src.read(pos, head, sizeof head) != sizeof head)
            break;
        const int64_t length = id3_tag_length(head);
        if (length == 0 || tags.offset + length >= static_cast<int64_t>(src.size()))
            break;
        // The library's jump to the end of the tag: ten bytes of it are read, twelve are cached.
        if (id3_head_bytes + length >= tags.cache_len)
            grow_cache(tags.cache_len, length);
        if (length > tags.cache_len) {
            tags.seek_offsets.push_back(tags.offset);
            pos = tags.offset + length;
        } else if (length > probe_bytes) {
            pos = std::min<int64_t>(pos + length, static_cast<int64_t>(src.size()));
        } else {
            pos += probe_bytes;
        }
        last_tag = tags.offset;
        tags.offset += length;
        ++skipped;
    }
    tags.offset_after = tags.offset;
    // MPEG audio after tags: its decoder is handed the file from the last tag on.
    unsigned char sync[4];
    if (skipped > 0 && src.read(tags.start, sync, sizeof sync) == sizeof sync && mpeg_frame_sync(sync))
        tags.offset_after = last_tag;
    return tags;
}

// ---------------------------------------------------------------------------------------------
// The walk of a WAV, RIFX or RF64 header as libsndfile 1.2.0 walks it (wav_read_header,
// rf64_read_header, wavlike_subchunk_parse): the same fields read in the same order, the same
// jumps with the same 32-bit arithmetic, and a model of its header cache, which ends its walk
// where the library's ends. Where the library's place would go back to where it has been, the
// walk stops with the hazard; where the library would give up on the file, it stops with none.

// What reading a chunk leaves the walk to do: go on to the next chunk (empty), or stop with
// what it found, which is none where the library gives up on the file.
using chunk_outcome = std::optional<sndfile_hazard>;
constexpr std::nullopt_t next_chunk = std::nullopt;
constexpr sndfile_hazard give_up = sndfile_hazard::none;

chunk_outcome stop_on(sndfile_hazard found)
{
    if (found == sndfile_hazard::none)
        return next_chunk;
    return found;
}

// After an entry of a LIST: the next one, the end of the entries the library reads, or a jump
// that would take it back.
enum class entry_step { next, last, looping };

class header_walk {
public:
    header_walk(byte_source &src, const id3_tags &tags)
        : src_(src), offset_(tags.offset), length_(static_cast<int64_t>(src.size())), pos_(tags.start),
          cache_len_(tags.cache_len)
    {
    }

    sndfile_hazard wav(bool big_endian);
    sndfile_hazard rf64();

private:
    enum : unsigned { have_riff = 1, have_wave = 2, have_fmt = 4, have_data = 8, have_ds64 = 16 };
    static bool has(unsigned stage, unsigned needed) { return (stage & needed) == needed; }

    struct wav_state {
        unsigned stage = 0;
        uint32_t riff_size = 0;
    };
    struct rf64_state {
        unsigned stage = 0;
        int64_t riff_size = 0;
        int64_t data_size = 0;
    };

    // The library's position in the file, which it tests against the file's length.
    int64_t tell() const { return pos_ - offset_; }

    // Room in the cache for a field of `n` bytes, as psf_binheader_readf and header_read ask.
    bool room(int64_t n)
    {
        if (cache_ + header_slack >= cache_len_ && !grow_cache(cache_len_, header_slack))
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

    // Reads a chunk's id; 0 when the header ends first.
    bool take_id(uint32_t &id)
    {
        unsigned char b[id_bytes] = {};
        const bool got = take(b, id_bytes);
        id = le32(b);
        return got;
    }

    uint32_t u32(bool *ok = nullptr)
    {
        unsigned char b[4] = {0, 0, 0, 0};
        const bool got = take(b, sizeof b);
        if (ok)
            *ok = got;
        return got ? (big_ ? be32(b) : le32(b)) : 0;
    }

    int64_t u64()
    {
        unsigned char b[8] = {};
        if (!take(b, sizeof b))
            return 0;
        return static_cast<int64_t>(uint64_t{le32(b)} | uint64_t{le32(b + 4)} << 32);
    }

    // A 16-bit field `at` bytes into the file, looked at without reading it as the library does.
    unsigned peek_u16(int64_t at)
    {
        unsigned char b[2] = {0, 0};
        src_.read(at, b, sizeof b);
        return big_ ? (unsigned{b[0]} << 8 | b[1]) : (unsigned{b[1]} << 8 | b[0]);
    }

    // Skips `n` bytes as raw bytes read ("b"): what the library counts as read.
    int64_t skip_bytes(int64_t n)
    {
        unsigned char sink[text_buffer_bytes];
        if (n <= 0 || n > static_cast<int64_t>(sizeof sink))
            return 0;
        return take(sink, n) ? n : 0;
    }

    bool jump(int32_t count);
    void seek_on(int64_t count);

    // The end of every chunk that the library skips whole.
    chunk_outcome skip(uint32_t size)
    {
        jump(static_cast<int32_t>(size));
        return next_chunk;
    }

    chunk_outcome wav_chunk(uint32_t id, uint32_t &size, wav_state &state);
    chunk_outcome riff_chunk(uint32_t &size, wav_state &state);
    chunk_outcome wav_data_chunk(uint32_t &size, wav_state &state);
    chunk_outcome cue_chunk(uint32_t size);
    chunk_outcome rf64_chunk(uint32_t id, uint32_t size, rf64_state &state);
    chunk_outcome ds64_chunk(uint32_t size, rf64_state &state);
    chunk_outcome rf64_data_chunk(uint32_t size, const rf64_state &state);
    chunk_outcome unknown_chunk(uint32_t id, uint32_t size);
    sndfile_hazard list(uint32_t chunk_length);
    entry_step list_entry(uint32_t id, uint32_t chunk_length, uint32_t &bytes);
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

// The library's relative jump ("j") by a count that is an int: false when it moves its place in
// the cache backwards.
bool header_walk::jump(int32_t count)
{
    if (cache_ + header_slack >= cache_len_ && !grow_cache(cache_len_, header_slack))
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
void header_walk::seek_on(int64_t count)
{
    if (count > 0 && pos_ > std::numeric_limits<int64_t>::max() - count)
        return;
    if (pos_ + count >= 0)
        pos_ += count;
}

sndfile_hazard header_walk::wav(bool big_endian)
{
    big_ = big_endian;
    wav_state state;
    uint32_t size = 0;
    for (;;) {
        jump(static_cast<int32_t>(size & 1));
        const int64_t chunk_cache = cache_;
        uint32_t id = 0;
        if (!take_id(id))
            return give_up;
        size = u32();
        if (id == 0)
            return give_up;
        if (const chunk_outcome found = wav_chunk(id, size, state))
            return *found;
        if (int64_t{size} >= length_ || tell() >= length_ - size_field_bytes)
            return give_up;
        if (cache_ + (size & 1) <= chunk_cache)
            return sndfile_hazard::looping_header;
    }
}

// One chunk of a WAV or RIFX header, its id and size read; `size` is what the walk then pads.
chunk_outcome header_walk::wav_chunk(uint32_t id, uint32_t &size, wav_state &state)
{
    switch (id) {
    case chunk_id::riff:
    case chunk_id::rifx: return riff_chunk(size, state);
    case chunk_id::fmt:
        if (!has(state.stage, have_riff | have_wave))
            return give_up;
        if (state.stage & have_fmt)
            return next_chunk;  // a second fmt chunk is not skipped: its body is read as chunks
        state.stage |= have_fmt;
        if (static_cast<int32_t>(size) < static_cast<int32_t>(fmt_least_bytes))
            return give_up;
        channels_ = peek_u16(pos_ + fmt_channels_offset);
        break;
    case chunk_id::data: return wav_data_chunk(size, state);
    case chunk_id::fact:
        if (!has(state.stage, have_riff | have_wave))
            return give_up;
        u32();  // the frame count
        if (size > size_field_bytes)
            jump(static_cast<int32_t>(size - size_field_bytes));
        return next_chunk;
    case chunk_id::peak:
        if (!has(state.stage, have_riff | have_wave | have_fmt) || size != peak_head_bytes + peak_channel_bytes * channels_)
            return give_up;
        break;
    case chunk_id::cue: return cue_chunk(size);
    case chunk_id::smpl: smpl(size); return next_chunk;
    case chunk_id::acid: {
        unsigned char fields[acid_bytes];
        take(fields, sizeof fields);
        jump(static_cast<int32_t>(size - acid_bytes));
        return next_chunk;
    }
    case chunk_id::list:
    case chunk_id::info: return stop_on(list(size));
    case chunk_id::bext: case chunk_id::cart: case chunk_id::pad: case chunk_id::ixml: case chunk_id::strc:
    case chunk_id::afsp: case chunk_id::clm: case chunk_id::elmo: case chunk_id::levl: case chunk_id::plst:
    case chunk_id::minf: case chunk_id::elm1: case chunk_id::regn: case chunk_id::ovwf: case chunk_id::inst:
    case chunk_id::afan: case chunk_id::umid: case chunk_id::sylp: case chunk_id::cr8r: case chunk_id::junk:
    case chunk_id::pmx: case chunk_id::disp: case chunk_id::mext: case chunk_id::fllr: break;
    default:
        // An ID3v1 tag that ends the file.
        if ((id & chunk_id::first_three) == chunk_id::id3v1 && tell() - chunk_head_bytes + id3v1_tag_bytes == length_)
            return give_up;
        return unknown_chunk(id, size);
    }
    return skip(size);
}

// The RIFF or RIFX head, which the library reads as a chunk: its size bounds the file.
chunk_outcome header_walk::riff_chunk(uint32_t &size, wav_state &state)
{
    if (state.stage)
        return give_up;
    state.stage |= have_riff;
    state.riff_size = size;
    if (offset_ > 0 && length_ > int64_t{state.riff_size} + chunk_head_bytes)
        length_ = int64_t{state.riff_size} + chunk_head_bytes;
    else if (length_ < int64_t{state.riff_size} + chunk_head_bytes)
        state.riff_size = static_cast<uint32_t>(length_ - chunk_head_bytes);
    uint32_t form = 0;
    if (!take_id(form) || form != chunk_id::wave)
        return give_up;
    state.stage |= have_wave;
    size = 0;
    return next_chunk;
}

// The library seeks past the data, as long as the file holds, and reads on after it.
chunk_outcome header_walk::wav_data_chunk(uint32_t &size, wav_state &state)
{
    if (!has(state.stage, have_riff | have_wave | have_fmt))
        return give_up;
    state.stage |= have_data;
    int64_t data_length = size;
    const int64_t data_offset = tell();
    if (data_offset > 0) {
        if (size == 0 && state.riff_size == unfinished_riff_size && length_ > canonical_header_bytes)
            data_length = length_ - data_offset;
        if (data_length > length_ - data_offset)
            data_length = length_ - data_offset;
        data_length += size & 1;
        size = 0;
    }
    if (data_offset >= 0)
        seek_on(data_length);
    return next_chunk;
}

chunk_outcome header_walk::cue_chunk(uint32_t size)
{
    const uint32_t count = u32();
    uint32_t read = cue_count_bytes;
    if (count <= most_cue_points) {
        unsigned char point[cue_point_bytes];
        for (uint32_t k = 0; k < count && take(point, sizeof point); ++k)
            read += cue_point_bytes;
    }
    if (read != size)
        jump(static_cast<int32_t>(size - read));
    return next_chunk;
}

// A chunk that the library does not know: skipped when its id is one, else taken for a place
// where no chunk begins, which the library goes back three bytes from to find one.
chunk_outcome header_walk::unknown_chunk(uint32_t id, uint32_t size)
{
    if (size >= far_beyond)
        return give_up;
    if (printable_id(id))
        return skip(size);
    constexpr int32_t resync_bytes = 3;
    if (!(tell() & 3))
        return give_up;
    jump(-resync_bytes);
    return next_chunk;
}

sndfile_hazard header_walk::rf64()
{
    pos_ += riff_head_bytes;  // RF64, its size and WAVE, already in the cache
    cache_ = riff_head_bytes;
    rf64_state state;
    for (;;) {
        const int64_t chunk_cache = cache_;
        uint32_t id = 0;
        if (!take_id(id))
            return give_up;
        const uint32_t size = u32();
        if (id == 0)
            return give_up;
        if (const chunk_outcome found = rf64_chunk(id, size, state))
            return *found;
        if ((id != chunk_id::data && int64_t{size} >= length_) || tell() >= length_ - size_field_bytes)
            return give_up;
        if (cache_ <= chunk_cache)
            return sndfile_hazard::looping_header;
    }
}

chunk_outcome header_walk::rf64_chunk(uint32_t id, uint32_t size, rf64_state &state)
{
    switch (id) {
    case chunk_id::ds64:
        if (state.stage & have_ds64)
            return next_chunk;
        return ds64_chunk(size, state);
    case chunk_id::fmt:
        if (static_cast<int32_t>(size) < static_cast<int32_t>(fmt_least_bytes))
            return give_up;
        channels_ = peek_u16(pos_ + fmt_channels_offset);
        state.stage |= have_fmt;
        break;
    case chunk_id::bext: case chunk_id::cart: case chunk_id::junk: case chunk_id::pad: break;
    case chunk_id::list:
    case chunk_id::info: return stop_on(list(size));
    case chunk_id::peak:
        if (!has(state.stage, have_ds64 | have_fmt) || size != peak_head_bytes + peak_channel_bytes * channels_)
            return give_up;
        break;
    case chunk_id::data: return rf64_data_chunk(size, state);
    default: return unknown_chunk(id, size);
    }
    return skip(size);
}

// The 64-bit sizes, a table of more that the library skips, and whatever the chunk holds after.
chunk_outcome header_walk::ds64_chunk(uint32_t size, rf64_state &state)
{
    state.riff_size = u64();
    state.data_size = u64();
    u64();  // the sample count
    const uint32_t table = u32();
    if (!jump(static_cast<int32_t>(table)))
        return sndfile_hazard::looping_header;
    const uint32_t read = ds64_fields_bytes + table;
    if (size != read && size >= read + id_bytes) {
        uint32_t next = 0;
        take_id(next);
        if (next == chunk_id::fmt)
            jump(-static_cast<int32_t>(id_bytes));  // back to the fmt chunk, read next
        else if (!jump(static_cast<int32_t>(size - read - id_bytes)))
            return sndfile_hazard::looping_header;
    }
    state.stage |= have_ds64;
    return next_chunk;
}

chunk_outcome header_walk::rf64_data_chunk(uint32_t size, const rf64_state &state)
{
    int64_t data_length = -1;
    if (state.stage & have_ds64)
        data_length = state.data_size;
    else if (size != data_size_unknown)
        data_length = size;
    const int64_t data_offset = tell();
    if (data_offset > 0) {
        if (size == 0 && state.riff_size == unfinished_riff_size && length_ > canonical_header_bytes)
            data_length = length_ - data_offset;
        seek_on(data_length);
    }
    return next_chunk;
}

// The entries of a LIST or INFO chunk (wavlike_subchunk_parse), with its 32-bit counts.
sndfile_hazard header_walk::list(uint32_t chunk_length)
{
    if (chunk_length <= short_list_bytes) {
        uint32_t kind = 0;
        take_id(kind);
        jump(static_cast<int32_t>(chunk_length - list_kind_bytes));
        return sndfile_hazard::none;
    }
    if (tell() + int64_t{chunk_length} > length_)
        chunk_length = static_cast<uint32_t>(length_ - tell());

    uint32_t bytes = 0;
    entry_step step = entry_step::next;
    while (step == entry_step::next && bytes < chunk_length) {
        uint32_t id = 0;
        if (!take_id(id))
            break;
        bytes += id_bytes;
        switch (id) {
        case chunk_id::adtl:
        case chunk_id::info: break;  // a list's kind, read as an entry without a size
        case chunk_id::exif:
            if (chunk_length > bytes) {
                uint32_t read = 0;
                const sndfile_hazard found = exif(chunk_length - bytes, read);
                if (found != sndfile_hazard::none)
                    return found;
                bytes += read;
            }
            break;
        case chunk_id::data:
            jump(-static_cast<int32_t>(id_bytes));  // back to the data chunk, which the caller reads next
            return sndfile_hazard::none;
        case 0: step = entry_step::last; break;
        default: step = list_entry(id, chunk_length, bytes); break;
        }
    }
    if (step == entry_step::looping)
        return sndfile_hazard::looping_list;
    if (chunk_length > bytes && !jump(static_cast<int32_t>(chunk_length - bytes)))
        return sndfile_hazard::looping_list;
    return sndfile_hazard::none;
}

// An entry of a LIST that has a size, its id read and counted in `bytes`.
entry_step header_walk::list_entry(uint32_t id, uint32_t chunk_length, uint32_t &bytes)
{
    switch (id) {
    case chunk_id::isft: case chunk_id::icop: case chunk_id::iarl: case chunk_id::iart: case chunk_id::icmt:
    case chunk_id::icrd: case chunk_id::ieng: case chunk_id::ignr: case chunk_id::inam: case chunk_id::iprd:
    case chunk_id::isbj: case chunk_id::isrc: case chunk_id::iaut: case chunk_id::itrk: {
        uint32_t size = u32();
        bytes += size_field_bytes;
        size += size & 1;
        if (size >= text_buffer_bytes || bytes + size > chunk_length)
            return entry_step::last;
        bytes += static_cast<uint32_t>(skip_bytes(size));
        return entry_step::next;
    }
    case chunk_id::labl: {
        uint32_t size = u32();
        u32();  // the cue point
        bytes += size_field_bytes + labl_cue_id_bytes;
        size -= labl_cue_id_bytes;
        size += size & 1;
        if (size < 1 || size >= text_buffer_bytes || bytes + size > chunk_length)
            return entry_step::last;
        bytes += static_cast<uint32_t>(skip_bytes(size));
        return entry_step::next;
    }
    case chunk_id::disp:
    case chunk_id::ltxt:
    case chunk_id::note:
        u32();
        bytes += size_field_bytes;
        return entry_step::last;
    default: {
        uint32_t size = u32();
        bytes += size_field_bytes;
        size += size & 1;
        if (bytes + size > chunk_length)
            return entry_step::last;
        if (!jump(static_cast<int32_t>(size)))
            return entry_step::looping;
        bytes += size;
        return entry_step::next;
    }
    }
}

// An exif list inside a LIST chunk (exif_subchunk_parse); `bytes` gets what it counts as read.
sndfile_hazard header_walk::exif(uint32_t length, uint32_t &bytes)
{
    bytes = 0;
    while (bytes < length) {
        uint32_t id = 0;
        if (!take_id(id))
            break;
        bytes += id_bytes;
        switch (id) {
        case chunk_id::ever:
            jump(size_field_bytes);
            u32();
            bytes += ever_bytes;
            break;
        case chunk_id::olym: {
            uint32_t size = u32();
            bytes += size_field_bytes;
            if (size > length || bytes + size > length)
                break;
            size += size & 1;
            if (!jump(static_cast<int32_t>(size)))
                return sndfile_hazard::looping_list;
            bytes += size;
            break;
        }
        case chunk_id::emnt: case chunk_id::emdl: case chunk_id::ecor: case chunk_id::etim: case chunk_id::erel:
        case chunk_id::eucm: {
            uint32_t size = u32();
            bytes += 2 * size_field_bytes;  // as the library counts it
            size += size & 1;
            if (size >= exif_text_bytes)
                return sndfile_hazard::none;
            unsigned char text[exif_text_bytes] = {};
            const bool got = take(text, size);
            bytes += got ? size : 0;
            if (id == chunk_id::emdl && got && size == std::strlen(reinterpret_cast<const char *>(text))) {
                jump(2);
                bytes += 2;
            }
            if (size > length)
                return sndfile_hazard::none;
            break;
        }
        default: break;
        }
    }
    return sndfile_hazard::none;
}

// A sampler chunk (wav_read_smpl_chunk), which reads as far as its counts say.
void header_walk::smpl(uint32_t chunk_length)
{
    chunk_length += chunk_length & 1;
    uint32_t fields[smpl_fields] = {};
    for (uint32_t &field : fields)
        field = u32();
    uint32_t bytes = smpl_fields * field_bytes;
    const uint32_t loops = fields[smpl_fields - 1];
    if (loops == 0 && chunk_length == bytes)
        return;
    u32();  // the sampler data's size
    bytes += field_bytes;
    for (bool more = true; more && loops > 0 && chunk_length - bytes >= smpl_loop_fields * field_bytes;) {
        bool got = false;
        u32(&got);
        if (!got)
            break;
        for (uint32_t k = 1; k < smpl_loop_fields; ++k)
            u32();
        bytes += smpl_loop_fields * field_bytes;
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
    const auto done = static_cast<sf_count_t>(
        read_fully(io.fd, out, static_cast<std::size_t>(count), static_cast<off_t>(io.pos)).bytes);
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
    byte_source src(fd, size);
    if (!lists_are_sound(src))
        return sndfile_hazard::looping_list;

    const id3_tags tags = skip_id3_tags(src);
    unsigned char head[riff_head_bytes];
    if (src.read(tags.start, head, sizeof head) == sizeof head && le32(head + riff_form_offset) == chunk_id::wave) {
        header_walk walk(src, tags);
        sndfile_hazard found = sndfile_hazard::none;
        const uint32_t container = le32(head);
        if (container == chunk_id::riff || container == chunk_id::rifx)
            found = walk.wav(container == chunk_id::rifx);
        else if (container == chunk_id::rf64)
            found = walk.rf64();
        if (found != sndfile_hazard::none)
            return found;
    }
    if (!opens_within_budget(fd, static_cast<int64_t>(size), tags))
        return sndfile_hazard::looping_header;
    return sndfile_hazard::none;
}

bool begins_as_mpeg(int fd, uint64_t size)
{
    byte_source src(fd, size);
    unsigned char head[4];
    if (src.read(0, head, sizeof head) != sizeof head)
        return false;
    return std::memcmp(head, "ID3", 3) == 0 || mpeg_frame_sync(head);
}
