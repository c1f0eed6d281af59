// SPDX-License-Identifier: GPL-3.0-or-later
// Broadcast-WAV information, cue points and the instrument, between libsndfile and file_meta.
#include "file_meta.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace {

// libsndfile keeps up to 16 KiB of a bext chunk's coding history.
constexpr std::size_t history_bytes = 16 * 1024;
using broadcast_record = SF_BROADCAST_INFO_VAR(history_bytes);

// A fixed field's text: up to its first NUL, or the whole field.
template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    // The bound matters because a full field has no NUL: a ten-character date takes up all 10
    // bytes of its field.
    return std::string(field, strnlen(field, N));
}

// A text into a fixed field, cut to its size; the rest of the field is zeros.
template <std::size_t N>
void put_field(char (&field)[N], const std::string &text)
{
    // Clearing first leaves zeros after a short text. A text that fills the field gets no
    // terminator, which field_text allows for when it reads one back.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N));
}

// libsndfile's cue list of `count` points: the count, then the points.
struct cue_list {
    // Null when the allocation failed, so callers test it before they use points() or hand the
    // buffer to libsndfile.
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;

    // The buffer is sized at run time to hold any count: 3 points take 4 + 3 *
    // sizeof(SF_CUE_POINT) bytes. The trailing () zeroes it, so fields nobody sets are 0.
    explicit cue_list(uint32_t count)
        : bytes(new (std::nothrow) unsigned char[sizeof(uint32_t) + count * sizeof(SF_CUE_POINT)]()),
          size(sizeof(uint32_t) + count * sizeof(SF_CUE_POINT))
    {
        if (bytes)
            std::memcpy(bytes.get(), &count, sizeof count);
    }
    // The first point lies right behind the 4-byte count. The pointer is good only while the list
    // lives.
    SF_CUE_POINT *points() { return reinterpret_cast<SF_CUE_POINT *>(bytes.get() + sizeof(uint32_t)); }
};

// Gives no value both when libsndfile has no broadcast information and when the record cannot be
// allocated. The record holds over 16 KiB, so it is kept on the heap.
std::optional<broadcast_info> read_broadcast(SNDFILE *sf)
{
    const std::unique_ptr<broadcast_record> record(new (std::nothrow) broadcast_record());
    if (!record || sf_command(sf, SFC_GET_BROADCAST_INFO, record.get(), sizeof *record) != SF_TRUE)
        return std::nullopt;
    const broadcast_record &r = *record;
    broadcast_info b;
    b.description = field_text(r.description);
    b.originator = field_text(r.originator);
    b.originator_reference = field_text(r.originator_reference);
    b.origination_date = field_text(r.origination_date);
    b.origination_time = field_text(r.origination_time);
    // The high half is widened before the shift, which would otherwise push it out of 32 bits:
    // high 1 and low 5 give 4,294,967,301.
    b.time_reference = uint64_t{r.time_reference_high} << 32 | r.time_reference_low;
    b.version = r.version;
    // The UMID is binary, so all 64 bytes are copied, zeros included, and not cut at a NUL as the
    // texts are.
    std::memcpy(b.umid.data(), r.umid, b.umid.size());
    b.loudness_value = r.loudness_value;
    b.loudness_range = r.loudness_range;
    b.max_true_peak_level = r.max_true_peak_level;
    b.max_momentary_loudness = r.max_momentary_loudness;
    b.max_shortterm_loudness = r.max_shortterm_loudness;
    // The size the record states is capped at the array's own length, so the search for a NUL
    // stays inside it.
    const std::size_t history = std::min<std::size_t>(r.coding_history_size, history_bytes);
    b.coding_history.assign(r.coding_history, strnlen(r.coding_history, history));
    return b;
}

// Asks for the count first, since the buffer must be allocated to fit before the points can be
// fetched. No cue points, a failed allocation and a failed command all give an empty list.
std::vector<cue_marker> read_cues(SNDFILE *sf)
{
    uint32_t count = 0;
    if (sf_command(sf, SFC_GET_CUE_COUNT, &count, sizeof count) != SF_TRUE || count == 0)
        return {};
    cue_list list(count);
    if (!list.bytes || sf_command(sf, SFC_GET_CUE, list.bytes.get(), static_cast<int>(list.size)) != SF_TRUE)
        return {};
    std::memcpy(&count, list.bytes.get(), sizeof count);  // what libsndfile gave
    std::vector<cue_marker> cues;
    for (uint32_t k = 0; k < count; ++k) {
        const SF_CUE_POINT &p = list.points()[k];
        // The values are matched to cue_marker's members by position, so a change to the order
        // there must be made here as well.
        cues.push_back({p.indx, p.position, p.fcc_chunk, p.chunk_start, p.block_start, p.sample_offset,
                        field_text(p.name)});
    }
    return cues;
}

std::optional<instrument_info> read_instrument(SNDFILE *sf)
{
    SF_INSTRUMENT in{};
    if (sf_command(sf, SFC_GET_INSTRUMENT, &in, sizeof in) != SF_TRUE)
        return std::nullopt;
    instrument_info i;
    i.gain = in.gain;
    i.base_note = in.basenote;
    i.detune = in.detune;
    i.velocity_low = in.velocity_lo;
    i.velocity_high = in.velocity_hi;
    i.key_low = in.key_lo;
    i.key_high = in.key_hi;
    // SF_INSTRUMENT has room for 16 loops, so a count of 20 reads 16 and a negative one reads
    // none.
    const int loops = std::clamp(in.loop_count, 0, 16);
    for (int k = 0; k < loops; ++k)
        i.loops.push_back({in.loops[k].mode, in.loops[k].start, in.loops[k].end, in.loops[k].count});
    return i;
}

// The reverse of read_broadcast, field by field. When the record cannot be allocated, nothing is
// handed over and the file gets no broadcast information.
void write_broadcast(SNDFILE *sf, const broadcast_info &b)
{
    const std::unique_ptr<broadcast_record> record(new (std::nothrow) broadcast_record());
    if (!record)
        return;
    broadcast_record &r = *record;
    put_field(r.description, b.description);
    put_field(r.originator, b.originator);
    put_field(r.originator_reference, b.originator_reference);
    put_field(r.origination_date, b.origination_date);
    put_field(r.origination_time, b.origination_time);
    // The cast keeps the low 32 bits and the shift below yields the rest, the split read_broadcast
    // joins again.
    r.time_reference_low = static_cast<uint32_t>(b.time_reference);
    r.time_reference_high = static_cast<uint32_t>(b.time_reference >> 32);
    r.version = static_cast<short>(b.version);
    std::memcpy(r.umid, b.umid.data(), b.umid.size());
    r.loudness_value = b.loudness_value;
    r.loudness_range = b.loudness_range;
    r.max_true_peak_level = b.max_true_peak_level;
    r.max_momentary_loudness = b.max_momentary_loudness;
    r.max_shortterm_loudness = b.max_shortterm_loudness;
    // Room is left for the line libsndfile adds about the file it writes.
    const std::size_t history = std::min(b.coding_history.size(), history_bytes - 256);
    // At most 16,384 - 256 = 16,128 bytes are copied; a longer history loses its end.
    std::memcpy(r.coding_history, b.coding_history.data(), history);
    r.coding_history_size = static_cast<uint32_t>(history);
    // libsndfile takes a record shorter than the whole 16 KiB of history: the fields and the
    // history given.
    const auto size = static_cast<int>(offsetof(broadcast_record, coding_history) + history);
    // The size passed and coding_history_size both come from `history`, so the record claims no
    // more text than it is passed with. Change them together.
    sf_command(sf, SFC_SET_BROADCAST_INFO, &r, size);
}

// Builds the same layout read_cues takes apart: the constructor stores the count, and the loop
// fills exactly that many points.
void write_cues(SNDFILE *sf, const std::vector<cue_marker> &cues)
{
    cue_list list(static_cast<uint32_t>(cues.size()));
    if (!list.bytes)
        return;
    for (std::size_t k = 0; k < cues.size(); ++k) {
        const cue_marker &c = cues[k];
        SF_CUE_POINT &p = list.points()[k];
        p.indx = c.id;
        p.position = c.position;
        p.fcc_chunk = c.chunk_id;
        p.chunk_start = c.chunk_start;
        p.block_start = c.block_start;
        p.sample_offset = c.frame_offset;
        put_field(p.name, c.name);
    }
    sf_command(sf, SFC_SET_CUE, list.bytes.get(), static_cast<int>(list.size));
}

void write_instrument(SNDFILE *sf, const instrument_info &i)
{
    SF_INSTRUMENT in{};
    in.gain = i.gain;
    // These fields are single chars in SF_INSTRUMENT. Values that read_instrument took from such
    // fields go back unchanged; others must fit a char.
    in.basenote = static_cast<char>(i.base_note);
    in.detune = static_cast<char>(i.detune);
    in.velocity_lo = static_cast<char>(i.velocity_low);
    in.velocity_hi = static_cast<char>(i.velocity_high);
    in.key_lo = static_cast<char>(i.key_low);
    in.key_hi = static_cast<char>(i.key_high);
    // Loops past the 16th are dropped, and entries past loop_count stay zero from the initializer.
    in.loop_count = static_cast<int>(std::min<std::size_t>(i.loops.size(), 16));
    for (int k = 0; k < in.loop_count; ++k) {
        const instrument_loop &l = i.loops[static_cast<std::size_t>(k)];
        in.loops[k].mode = l.mode;
        in.loops[k].start = l.start_frame;
        in.loops[k].end = l.end_frame;
        in.loops[k].count = l.count;
    }
    sf_command(sf, SFC_SET_INSTRUMENT, &in, sizeof in);
}

// WAVEX has a container code of its own in libsndfile, so both must be tested for a plain WAV.
bool riff_wave(int major) { return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX; }

} // namespace

bool keeps_broadcast_info(int major) { return riff_wave(major) || major == SF_FORMAT_RF64; }
// Wider than the test in write_file_meta: RF64 and AIFF keep cue points too, but only through the
// chunks appended afterwards.
bool keeps_cues(int major) { return riff_wave(major) || major == SF_FORMAT_RF64 || major == SF_FORMAT_AIFF; }
bool keeps_instrument(int major) { return riff_wave(major); }

// The three parts are read independently, so one that is absent leaves the others intact.
file_meta read_file_meta(SNDFILE *sf)
{
    file_meta meta;
    meta.broadcast = read_broadcast(sf);
    meta.cues = read_cues(sf);
    meta.instrument = read_instrument(sf);
    return meta;
}

// Each part needs both a value in `meta` and a container that keeps it; otherwise it is skipped
// without a report to the caller.
void write_file_meta(SNDFILE *sf, int major, const file_meta &meta)
{
    if (meta.broadcast && keeps_broadcast_info(major))
        write_broadcast(sf, *meta.broadcast);
    // libsndfile writes a WAV's cue chunk ahead of the data; the rest of the cue points' chunks
    // are appended after it (cue_chunks.h).
    if (!meta.cues.empty() && riff_wave(major))
        write_cues(sf, meta.cues);
    if (meta.instrument && keeps_instrument(major))
        write_instrument(sf, *meta.instrument);
}
