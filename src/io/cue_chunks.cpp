// SPDX-License-Identifier: GPL-3.0-or-later
// Cue points and their labels in chunks of the program's own, appended to what libsndfile wrote.
#include "cue_chunks.h"

#include "read_fully.h"
#include "tag_text.h"

#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <utility>

namespace {

// The highest number an AIFF marker can have (MarkerId is a signed 16-bit number above 0).
constexpr int32_t aiff_most_marker = 32767;
// A chunk the loader reads whole is at most this long; a longer one is no cue list or labels.
constexpr uint64_t most_read_chunk_bytes = 16u << 20;
// The loader looks at this many chunks at most: a damaged file whose values read as chunk
// headers cannot hold it up.
constexpr int most_chunks = 1024;
// Bytes of one cue point in a cue chunk: number, position, chunk id, chunk start, block start
// and offset, 32 bits each.
constexpr std::size_t cue_point_bytes = 24;

void put_le32(std::string &out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>(v >> (8 * k) & 0xFF);
}

void put_be16(std::string &out, uint16_t v)
{
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v & 0xFF);
}

void put_be32(std::string &out, uint32_t v)
{
    for (int k = 3; k >= 0; --k)
        out += static_cast<char>(v >> (8 * k) & 0xFF);
}

uint32_t le32(const unsigned char *p)
{
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t le64(const unsigned char *p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }

// A chunk: its four-character id, its size (little-endian for RIFF, big-endian for AIFF), its
// body and the pad byte that makes an odd body even.
std::string chunk(const char *id, const std::string &body, bool big_endian)
{
    std::string out(id, 4);
    if (big_endian)
        put_be32(out, static_cast<uint32_t>(body.size()));
    else
        put_le32(out, static_cast<uint32_t>(body.size()));
    out += body;
    if (body.size() % 2 != 0)
        out += '\0';
    return out;
}

bool read_all(int fd, void *out, std::size_t n, uint64_t offset)
{
    return read_fully(fd, out, n, static_cast<off_t>(offset)).bytes == n;
}

// The body of the chunk of `size_bytes` whose body starts at `offset`, when the file of
// `length` bytes holds it whole and it is not too long to be one the loader wants: no more is
// taken than the file holds, whatever a damaged header claims.
bool chunk_body(int fd, uint64_t offset, uint64_t size_bytes, uint64_t length, std::string &body)
{
    if (size_bytes > most_read_chunk_bytes || offset > length || size_bytes > length - offset)
        return false;
    body.assign(static_cast<std::size_t>(size_bytes), '\0');
    return read_all(fd, &body[0], body.size(), offset);
}

std::vector<cue_marker> cue_points_of(const std::string &body)
{
    std::vector<cue_marker> cues;
    if (body.size() < 4)
        return cues;
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    const uint64_t count = std::min<uint64_t>(le32(bytes), (body.size() - 4) / cue_point_bytes);
    for (uint64_t k = 0; k < count; ++k) {
        const unsigned char *p = bytes + 4 + k * cue_point_bytes;
        cue_marker c;
        c.id = static_cast<int32_t>(le32(p));
        c.position = le32(p + 4);
        c.chunk_id = static_cast<int32_t>(le32(p + 8));
        c.chunk_start = static_cast<int32_t>(le32(p + 12));
        c.block_start = static_cast<int32_t>(le32(p + 16));
        c.frame_offset = le32(p + 20);
        cues.push_back(c);
    }
    return cues;
}

// The labels in the body of a LIST chunk of type adtl (the type included), by cue number: each
// text up to its first NUL, at most most_label_bytes of it, as libsndfile reads a WAV's (the
// last one for a number that has several).
void labels_of(const std::string &body, std::map<int32_t, std::string> &labels)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(body.data());
    for (std::size_t at = 4; at + 8 <= body.size();) {
        const uint32_t size_bytes = le32(bytes + at + 4);
        const std::size_t body_at = at + 8;
        if (size_bytes > body.size() - body_at)
            return;
        if (std::memcmp(bytes + at, "labl", 4) == 0 && size_bytes >= 4) {
            const char *text = body.data() + body_at + 4;
            const std::size_t most = std::min<std::size_t>(size_bytes - 4, most_label_bytes);
            labels[static_cast<int32_t>(le32(bytes + body_at))] = std::string(text, strnlen(text, most));
        }
        at = body_at + size_bytes + (size_bytes & 1);
    }
}

// The UTF-8 text `text` cut to at most `most` bytes, before the character that would go past.
std::string cut_utf8(const std::string &text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Numbers each AIFF marker that has none it can keep (outside 1 .. 32767, or one an earlier
// marker has) anew: the next number past the highest kept that no marker has, from 1 again past
// 32767. Markers past the 32767th, which no number is left for, are left out.
void number_for_aiff(std::vector<cue_marker> &cues)
{
    std::set<int32_t> used;
    std::vector<bool> kept(cues.size(), false);
    int32_t highest = 0;
    for (std::size_t k = 0; k < cues.size(); ++k) {
        const int32_t id = cues[k].id;
        if (id >= 1 && id <= aiff_most_marker && used.insert(id).second) {
            kept[k] = true;
            highest = std::max(highest, id);
        }
    }
    int32_t next = highest;
    std::vector<cue_marker> numbered;
    for (std::size_t k = 0; k < cues.size(); ++k) {
        if (!kept[k]) {
            if (used.size() >= static_cast<std::size_t>(aiff_most_marker))
                continue;
            do
                next = next >= aiff_most_marker ? 1 : next + 1;
            while (used.count(next) != 0);
            used.insert(next);
            cues[k].id = next;
        }
        numbered.push_back(cues[k]);
    }
    cues = std::move(numbered);
}

} // namespace

std::string fit_cue_label(const std::string &label, bool &changed)
{
    tag_change change;
    std::string text = fit_tag_text(label, tag_charset::utf8, change);
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    text = cut_utf8(text, most_label_bytes);
    changed = text != label;
    return text;
}

std::vector<cue_marker> fit_cues(const std::vector<cue_marker> &cues, int major, std::size_t &labels_changed)
{
    std::vector<cue_marker> fitted = cues;
    for (cue_marker &c : fitted) {
        bool changed = false;
        c.name = fit_cue_label(c.name, changed);
        labels_changed += changed ? 1 : 0;
    }
    if (major == SF_FORMAT_AIFF)
        number_for_aiff(fitted);
    return fitted;
}

std::string label_list_chunk(const std::vector<cue_marker> &cues)
{
    std::string body = "adtl";
    for (const cue_marker &c : cues) {
        if (c.name.empty())
            continue;
        std::string label;
        put_le32(label, static_cast<uint32_t>(c.id));
        label += c.name;
        label += '\0';
        body += chunk("labl", label, false);
    }
    return body.size() > 4 ? chunk("LIST", body, false) : std::string();
}

std::string riff_cue_chunk(const std::vector<cue_marker> &cues)
{
    std::string body;
    put_le32(body, static_cast<uint32_t>(cues.size()));
    for (const cue_marker &c : cues) {
        put_le32(body, static_cast<uint32_t>(c.id));
        put_le32(body, c.position);
        put_le32(body, static_cast<uint32_t>(c.chunk_id));
        put_le32(body, static_cast<uint32_t>(c.chunk_start));
        put_le32(body, static_cast<uint32_t>(c.block_start));
        put_le32(body, c.frame_offset);
    }
    return chunk("cue ", body, false);
}

std::string aiff_mark_chunk(const std::vector<cue_marker> &cues)
{
    std::string body;
    put_be16(body, static_cast<uint16_t>(cues.size()));
    for (const cue_marker &c : cues) {
        put_be16(body, static_cast<uint16_t>(c.id));
        put_be32(body, c.frame_offset);
        // A pstring: its length in a byte, its bytes, a pad byte where they come to an odd count.
        const std::string name = c.name.substr(0, most_label_bytes);
        body += static_cast<char>(name.size());
        body += name;
        if (name.size() % 2 == 0)
            body += '\0';
    }
    return chunk("MARK", body, true);
}

std::string appended_cue_chunks(int major, const std::vector<cue_marker> &cues)
{
    if (cues.empty())
        return std::string();
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return label_list_chunk(cues);
    case SF_FORMAT_RF64: return riff_cue_chunk(cues) + label_list_chunk(cues);
    case SF_FORMAT_AIFF: return aiff_mark_chunk(cues);
    default: return std::string();
    }
}

int append_chunks(int fd, const std::string &chunks)
{
    if (chunks.empty())
        return 0;
    // RIFF or FORM, size, form type; an RF64's ds64 chunk then, its sizes first.
    unsigned char head[28];
    const read_outcome got = read_fully(fd, head, sizeof head, 0);
    struct stat st {};
    if (got.failed || ::fstat(fd, &st) != 0)
        return errno;
    if (got.bytes < sizeof head)
        return EINVAL;
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0 && std::memcmp(head + 12, "ds64", 4) == 0 && le32(head + 16) >= 24;
    const bool riff = std::memcmp(head, "RIFF", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0;
    if (!rf64 && !riff && !aiff)
        return EINVAL;
    const auto length = static_cast<uint64_t>(st.st_size);
    const std::string tail = length % 2 != 0 ? std::string(1, '\0') + chunks : chunks;
    const uint64_t size_bytes = length + tail.size() - 8;
    if (!rf64 && size_bytes > 0xFFFFFFFFull)
        return EFBIG;
    std::string size_field;
    if (rf64) {
        put_le32(size_field, static_cast<uint32_t>(size_bytes));
        put_le32(size_field, static_cast<uint32_t>(size_bytes >> 32));
    } else if (riff) {
        put_le32(size_field, static_cast<uint32_t>(size_bytes));
    } else {
        put_be32(size_field, static_cast<uint32_t>(size_bytes));
    }
    if (!write_fully(fd, tail.data(), tail.size(), static_cast<off_t>(length)) ||
        !write_fully(fd, size_field.data(), size_field.size(), rf64 ? 20 : 4))
        return errno;
    return 0;
}

std::vector<cue_marker> read_riff_cues(int fd)
{
    unsigned char head[12];
    struct stat st {};
    if (!read_all(fd, head, sizeof head, 0) || ::fstat(fd, &st) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return {};
    const bool rf64 = std::memcmp(head, "RF64", 4) == 0;
    if (!rf64 && std::memcmp(head, "RIFF", 4) != 0)
        return {};
    const auto length = static_cast<uint64_t>(st.st_size);
    uint64_t data_bytes = 0;  // an RF64's, from its ds64 chunk
    std::vector<cue_marker> cues;
    std::map<int32_t, std::string> labels;
    std::string body;
    uint64_t at = 12;
    for (int chunks = 0; chunks < most_chunks && at + 8 <= length; ++chunks) {
        unsigned char id[8];
        if (!read_all(fd, id, sizeof id, at))
            break;
        uint64_t size_bytes = le32(id + 4);
        if (rf64 && std::memcmp(id, "ds64", 4) == 0 && size_bytes >= 24 && chunk_body(fd, at + 8, 24, length, body))
            data_bytes = le64(reinterpret_cast<const unsigned char *>(body.data()) + 8);
        else if (rf64 && std::memcmp(id, "data", 4) == 0 && size_bytes == 0xFFFFFFFFu)
            size_bytes = data_bytes;
        else if (std::memcmp(id, "cue ", 4) == 0 && chunk_body(fd, at + 8, size_bytes, length, body))
            cues = cue_points_of(body);
        else if (std::memcmp(id, "LIST", 4) == 0 && chunk_body(fd, at + 8, size_bytes, length, body) &&
                 body.compare(0, 4, "adtl") == 0)
            labels_of(body, labels);
        if (size_bytes > length - at - 8)
            break;  // it runs to the end of the file or past it
        at += 8 + size_bytes + (size_bytes & 1);
    }
    for (cue_marker &c : cues) {
        const auto label = labels.find(c.id);
        if (label != labels.end())
            c.name = label->second;
    }
    return cues;
}
