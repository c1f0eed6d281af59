// SPDX-License-Identifier: GPL-3.0-or-later
// The words the WAV loader and saver give the user.
#include "wav_messages.h"

#include "file_replace.h"
#include "tag_text.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace wav_messages {

namespace {

// These three texts are shared by several refusals below, so rewording one changes them all.
constexpr const char *what_we_take = "Twirlix opens mono and stereo sound files.";
constexpr const char *cannot_read = "Cannot read this file as sound:";
constexpr const char *not_readable = "not a readable sound file";

// An alert line holds a few dozen characters of Allegro's 8-pixel font.
constexpr std::size_t line_chars = 56;

// "1 value clipped", "12 values clipped": a count of values and what was done to them.
std::string values_text(uint64_t count, const char *done)
{
    return std::to_string(count) + (count == 1 ? " value " : " values ") + done;
}

// A refusal fills only the three texts; the sound, tags and counts keep their empty defaults. By
// convention here, `why` ends in a colon when `detail` completes it with a reason, and in a full
// stop when `detail` is a sentence of its own.
wav_load refused(std::string why, std::string detail, std::string brief)
{
    wav_load result;
    result.why = std::move(why);
    result.detail = std::move(detail);
    result.brief = std::move(brief);
    return result;
}

} // namespace

// Makes any text one line of at most 56 characters. Runs of blanks, tabs and line ends become one
// space ("a\n\t b" gives "a b"), those at either end vanish, and null counts as empty. Lengths are
// counted in bytes.
std::string fit_line(const char *text)
{
    std::string line;
    for (const char *p = text ? text : ""; *p; ++p) {
        const bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
        if (!blank)
            line += *p;
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    if (line.size() <= line_chars)
        return line;
    // The cut falls on the last space at or before place 53, so that with the "..." the line is at
    // most 56. If that space lies before place 28, or there is none, too much would be lost, and
    // the text is cut at 53 in mid-word.
    std::size_t cut = line.rfind(' ', line_chars - 3);
    if (cut == std::string::npos || cut < line_chars / 2)
        cut = line_chars - 3;
    return line.substr(0, cut) + "...";
}

// Turns a libsndfile error string into the reason shown below a headline: fitted to a line,
// without its generic prefix. Null or blank text ends up as "unknown error", so the result is
// never empty.
std::string sndfile_reason(const char *text)
{
    std::string reason = fit_line(text);
    for (const std::string prefix : {"System error : ", "Error : "}) {
        if (reason.compare(0, prefix.size(), prefix) == 0) {
            // Fitted again from the full text rather than from the shortened line, so the prefix
            // does not use up any of the 56 characters. At most one prefix is taken off.
            reason = fit_line(text + prefix.size());
            break;
        }
    }
    // libsndfile's words for a header with a zero rate or channel count mean nothing to a user.
    if (reason.find("SF_INFO") != std::string::npos)
        return "its header is incomplete or invalid";
    if (!reason.empty() && reason.back() == '.')
        reason.pop_back();
    return reason.empty() ? std::string("unknown error") : reason;
}

// Takes only the subformat part of a libsndfile format: the cases compare whole values, so
// container or byte-order bits left in would land in "compressed". The words must read well after
// "This file is", since the refusals and questions build on them.
std::string encoding_name(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return "8-bit";
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM: return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM: return "MS ADPCM";
    case SF_FORMAT_GSM610: return "GSM 6.10";
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: return "G.72x ADPCM";
    case SF_FORMAT_MPEG_LAYER_I: return "MPEG Layer I";
    case SF_FORMAT_MPEG_LAYER_II: return "MP2";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_ALAC_16: return "16-bit ALAC";
    case SF_FORMAT_ALAC_20: return "20-bit ALAC";
    case SF_FORMAT_ALAC_24: return "24-bit ALAC";
    case SF_FORMAT_ALAC_32: return "32-bit ALAC";
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N: return "DWVW";
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16: return "DPCM";
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32: return "ADPCM";
    default: return "compressed";
    }
}

// Follows an encoding name, hence the "with": 6 channels after "16-bit" reads "16-bit with 6
// channels".
std::string channels_name(int channels)
{
    if (channels == 1)
        return "mono";
    if (channels == 2)
        return "stereo";
    return "with " + std::to_string(channels) + " channels";
}

// Asks libsndfile for its own name of the container, which needs no open file, so the handle is
// null. A value it does not know gives "another format".
std::string container_name(int major)
{
    SF_FORMAT_INFO info{};
    info.format = major;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
        return "another format";
    // Copied before it is cut, as the characters belong to libsndfile. Its names may carry a
    // remark in brackets: "WAV (Microsoft)" becomes "WAV".
    std::string name = info.name;
    const std::size_t paren = name.find(" (");
    if (paren != std::string::npos)
        name.erase(paren);
    return name;
}

wav_load no_file_chosen() { return refused("No file was chosen.", what_we_take, "no file"); }

// `err` is an errno value. The system's words for it are copied by fit_line at once, so a later
// strerror call cannot change them.
wav_load cannot_open(int err)
{
    return refused("Cannot open this file:", fit_line(std::strerror(err)),
                   err == ENOENT ? "file not found" : "cannot open");
}

wav_load a_folder() { return refused("This is a folder, not a file.", what_we_take, "a folder"); }

wav_load not_a_regular_file() { return refused("This is not a regular file.", what_we_take, "not a file"); }

wav_load empty_file() { return refused("This file is empty.", what_we_take, "empty file"); }

wav_load damaged_list() { return refused(cannot_read, "a LIST chunk in it is damaged", not_readable); }

wav_load damaged_header() { return refused(cannot_read, "its header is damaged", not_readable); }

wav_load unreadable(const char *sndfile_text)
{
    return refused(cannot_read, sndfile_reason(sndfile_text), not_readable);
}

wav_load unreadable_mpeg() { return refused(cannot_read, "not a readable MP3 stream", not_readable); }

// For a 16-bit mono file: "This file is 16-bit mono.", then "It must be converted to stereo
// first.", with "16-bit mono" for the status line.
wav_load needs_converting(const wav_kind &kind)
{
    return refused("This file is " + kind_name(kind) + ".", "It must be converted to " + converted_to(kind) + " first.",
                   kind_name(kind));
}

// The short text gives the bare count, "6 channels", and not channels_name's "with 6 channels",
// which only reads well after an encoding.
wav_load too_many_channels(int subformat, int channels)
{
    return refused("This file is " + encoding_name(subformat) + " " + channels_name(channels) + ".",
                   what_we_take, std::to_string(channels) + " channels");
}

wav_load not_convertible(int subformat, int channels)
{
    const std::string kind = encoding_name(subformat) + " " + channels_name(channels);
    return refused("This file is " + kind + ".", "Twirlix cannot read this encoding.", kind);
}

std::string kind_name(const wav_kind &kind)
{
    return encoding_name(kind.subformat) + " " + channels_name(kind.channels);
}

// The channels are named only for mono, where they are part of what gets converted: "16-bit mono",
// but plain "8-bit" for a stereo file.
std::string converted_from(const wav_kind &kind)
{
    return kind.channels == 1 ? kind_name(kind) : encoding_name(kind.subformat);
}

// Only the name is shortened, at its end, so that the kind and the rate stay readable.
std::string convert_what(const std::string &name, const wav_kind &kind)
{
    const std::string rest = " is " + kind_name(kind) + ", " + std::to_string(kind.rate) + " Hz.";
    std::string shown = name;
    if (shown.size() + rest.size() > line_chars) {
        // Room for the name beside the rest and the "...". " is 8-bit mono, 44100 Hz." takes 25
        // characters, leaving 56 - 25 - 3 = 28 for the name. The comparison comes first because
        // the subtraction is unsigned and would wrap; with no room, one character is kept.
        const std::size_t room = line_chars > rest.size() + 3 ? line_chars - rest.size() - 3 : 1;
        shown = shown.substr(0, room) + "...";
    }
    return shown + rest;
}

std::string converted_to(const wav_kind &kind)
{
    // Stereo: a narrower encoding, widened to 16 bits. Mono: made stereo, and widened to 16 bits
    // too where it is narrower.
    if (kind.channels == 2)
        return "16 bits";
    value_form form;
    // `form` is set by held_form, so it is compared only once that call has succeeded; keep this
    // order. The subformats excluded by name already have 16 bits, so for them "stereo" alone is
    // said.
    const bool narrower = held_form(kind.subformat, form) && form == form_int16 && kind.subformat != SF_FORMAT_PCM_16 &&
                          kind.subformat != SF_FORMAT_ALAC_16 && kind.subformat != SF_FORMAT_DWVW_16 &&
                          kind.subformat != SF_FORMAT_DPCM_16;
    return narrower ? "16-bit stereo" : "stereo";
}

std::string convert_question(const wav_kind &kind)
{
    return "Twirlix works in " + converted_to(kind) + ": convert it?";
}

// The name goes in whole; fit_status, given this text and the same name, can shorten it.
std::string converted(const std::string &name, const wav_kind &kind, uint64_t clamped)
{
    // Nothing is held at full scale on the way in any more, but a count is still given where
    // there is one.
    return "Converted " + name + " from " + converted_from(kind) + ", " + std::to_string(kind.rate) + " Hz" +
           (clamped > 0 ? ": " + values_text(clamped, "clipped") : "");
}

std::string clipped_values_text(uint64_t count)
{
    return values_text(count, "clipped");
}

std::string clipped_on_saving_text(uint64_t count)
{
    return values_text(count, "clipped on saving");
}

namespace {

std::string not_numbers_text(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " value not a number" : " values not numbers");
}

std::string infinite_text(uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " infinite value" : " infinite values");
}

// "1 marker was", "3 markers were": a count and its noun, one or many.
std::string counted_text(uint64_t count, const char *one, const char *many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Joins parts with ", " and skips an empty one, so callers need not track which part comes first.
void add_part(std::string &text, const std::string &part)
{
    if (!part.empty())
        text += (text.empty() ? "" : ", ") + part;
}

// The tags of `changes` for which `pick` holds, named: "the title", "the title and comment",
// "the title, artist and comment"; empty for none. `count` gets how many.
template <typename Pick>
std::string tags_named(const std::vector<tag_change> &changes, Pick pick, std::size_t &count)
{
    std::vector<std::string> names;
    for (const tag_change &c : changes)
        if (pick(c))
            names.push_back(tag_name(c.type));
    count = names.size();
    std::string text;
    // The last name is tested after the first, so a single name gets "the " and no "and". Three
    // names take "the ", ", " and " and " in turn.
    for (std::size_t k = 0; k < names.size(); ++k)
        text += (k == 0 ? "the " : k + 1 == names.size() ? " and " : ", ") + names[k];
    return text;
}

} // namespace

// Empty when both counts are zero. NaNs come first, as in "2 values not numbers, 1 infinite
// value".
std::string non_numbers_text(const non_numbers &odd)
{
    std::string text;
    if (odd.nans > 0)
        add_part(text, not_numbers_text(odd.nans));
    if (odd.infinities > 0)
        add_part(text, infinite_text(odd.infinities));
    return text;
}

// Lists what a save altered, in a fixed order, and is empty when nothing was. Two NaNs and one
// marker left out give "2 values not numbers written as 0, 1 marker was left out".
std::string save_notes_text(const save_report &report)
{
    std::string text;
    const non_numbers &made = report.made_numbers;
    if (made.nans > 0)
        add_part(text, not_numbers_text(made.nans) + " written as 0");
    if (made.infinities > 0)
        add_part(text, infinite_text(made.infinities) + " written at full scale");
    const std::vector<tag_change> &changes = report.tag_changes;
    std::size_t n = 0;
    // A tag that was left out is kept from this and the next two lists, since what was done to its
    // text no longer matters; it is named only under "left out". A tag that was kept can appear in
    // several lists. `n` is set anew by each call and picks "was" or "were".
    std::string names = tags_named(changes, [](const tag_change &c) { return c.converted && !c.left_out; }, n);
    if (n > 0)
        add_part(text, names + (n == 1 ? " was" : " were") + " converted to UTF-8");
    names = tags_named(changes, [](const tag_change &c) { return c.dropped && !c.left_out; }, n);
    if (n > 0)
        add_part(text, "control characters were dropped from " + names);
    names = tags_named(changes, [](const tag_change &c) { return c.replaced && !c.left_out; }, n);
    if (n > 0)
        add_part(text, "characters its file cannot hold were replaced in " + names);
    names = tags_named(changes, [](const tag_change &c) { return c.left_out; }, n);
    if (n > 0)
        add_part(text, names + (n == 1 ? " was" : " were") + " left out");
    if (report.markers_left_out > 0)
        add_part(text, counted_text(report.markers_left_out, "marker was", "markers were") + " left out");
    if (report.labels_changed > 0)
        add_part(text, counted_text(report.labels_changed, "marker label was", "marker labels were") +
                           " made fit for the file");
    return text;
}

// A gain factor in decibels to two places: 0.5 gives "-6.02 dB". The negated test sends zero,
// negative values and NaN alike to "-inf dB", before the logarithm.
std::string gain_text(float gain)
{
    if (!(gain > 0.0f))
        return "-inf dB";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f dB", 20.0 * std::log10(static_cast<double>(gain)));
    // A gain just under 1, such as 0.9999, rounds to "-0.00", which is shown without its sign.
    return std::string(text) == "-0.00 dB" ? "0.00 dB" : text;
}

// A level as a fraction of full scale, in decibels to one place. Levels above full scale carry a
// plus: 2.0 gives "+6.0 dB", 0.5 gives "-6.0 dB". Zero, negative values and NaN give "-inf dB".
std::string level_text(double level)
{
    if (!(level > 0.0))
        return "-inf dB";
    const double db = 20.0 * std::log10(level);
    char text[32];
    std::snprintf(text, sizeof text, db > 0 ? "%+.1f" : "%.1f", db);
    const std::string shown = text;
    // Levels close to 1 on either side round to zero with a sign; 1.001 and 0.999 both show as
    // "0.0 dB".
    return (shown == "+0.0" || shown == "-0.0" ? "0.0" : shown) + " dB";
}

// `gain` is used only when `fit` is set. With a gain of 0.5, nothing clipped and a peak of 1.0:
// "gain -6.02 dB, no value would clip, peak 0.0 dB".
std::string forecast_text(uint64_t clipped, double peak, bool fit, float gain)
{
    std::string text = fit ? "gain " + gain_text(gain) + ", " : "";
    if (clipped == 0)
        text += "no value would clip";
    else
        text += std::to_string(clipped) + (clipped == 1 ? " value would clip" : " values would clip");
    return text + ", peak " + level_text(peak);
}


namespace {

// `text`, which names the file `name`, within `most_chars` characters: the name cut in the
// middle as far as needed, down to its first and last 8 characters.
std::string fit_name(const std::string &text, const std::string &name, std::size_t most_chars)
{
    // Only the first place where the name occurs is shortened. A text that does not contain the
    // name comes back whole, however long.
    const std::size_t at = name.empty() ? std::string::npos : text.find(name);
    if (text.size() <= most_chars || at == std::string::npos)
        return text;
    constexpr std::size_t fewest_kept = 16;
    const std::size_t over = text.size() - most_chars + 3;  // and room for the "..."
    // For a limit of 56, a text of 70 and a name of 40, `over` is 17 and 23 characters are kept:
    // 12 from the start and 11 from the end, giving 30 + 23 + 3 = 56. The comparison adds instead
    // of subtracting so that a short name cannot wrap the unsigned difference. Where the floor of
    // 16 applies, the result may still exceed the limit.
    const std::size_t kept = name.size() > over + fewest_kept ? name.size() - over : fewest_kept;
    // With the "..." the cut name would be no shorter than the whole one: names of up to 19
    // characters are left alone.
    if (kept + 3 >= name.size())
        return text;
    // An odd count gives its extra character to the start of the name.
    const std::size_t head = (kept + 1) / 2;
    return text.substr(0, at) + name.substr(0, head) + "..." + name.substr(name.size() - (kept - head)) +
           text.substr(at + name.size());
}

} // namespace

// `name` must be spelled as it is in `text`, or nothing is shortened. The result can stay above
// the limit when the words around the name are long.
std::string fit_status(const std::string &text, const std::string &name)
{
    return fit_name(text, name, status_chars);
}

// Fitted by cutting the name, so the question itself is always shown in full.
std::string changed_on_disk_question(const std::string &name)
{
    return fit_box_line(name + " changed on disk since it was loaded: replace it?", name);
}

std::string fit_box_line(const std::string &text, const std::string &name)
{
    return fit_name(text, name, box_line_chars);
}

wav_load no_sample_rate() { return refused("This file has no valid sample rate.", what_we_take, "bad sample rate"); }

// Only words the limit, 2^31 - 1 frames, and checks nothing. The number is typed into the text, so
// it does not follow a change of the limit.
wav_load too_long()
{
    return refused("This file is too long.", "Twirlix takes up to 2147483647 frames.", "too long");
}

// A WAV header holds its sizes in 32 bits, hence the 4 GiB. The words after the name take 21
// characters, so names of up to 35 fit whole and longer ones lose their middle.
wav_load wav_past_its_sizes(const std::string &name)
{
    return refused(fit_name(name + " is a WAV over 4 GiB:", name, line_chars),
                   "its header cannot say its length; RF64 or W64 can", "WAV over 4 GiB");
}

wav_load out_of_memory()
{
    return refused("Not enough memory for this file.", "Close other programs, or pick a shorter file.",
                   "out of memory");
}

// The words after the name take 27 characters, leaving 29 for the name before it is cut.
wav_load changed_while_read(const std::string &name)
{
    return refused(fit_name(name + " changed while it was read:", name, line_chars), "load it again",
                   "changed while it was read");
}

std::string cannot_save(const std::string &reason) { return reason.empty() ? std::string("unknown error") : reason; }

std::string opus_rates() { return "Opus only supports sample rates of 8000, 12000, 16000, 24000 or 48000 Hz"; }

// The text from failure_text is a temporary that lives until the end of this statement; fit_line
// copies what it needs from it before then.
std::string cannot_save_errno(int err)
{
    return cannot_save(fit_line(file_replacement::failure_text(err).c_str()));
}

// A short kind for an opened file, such as "24-bit WAV". A lossy encoding is named without its
// container, and this is tested first, so it holds in whatever container the encoding lies.
std::string opened_kind(const wav_kind &kind)
{
    if (lossy_encoding(kind.subformat))
        return encoding_name(kind.subformat);
    // An empty result means the plain case, 16-bit PCM in a WAV, with nothing to point out;
    // callers must allow for it. Only SF_FORMAT_WAV itself counts: the same values in another
    // container are named.
    if (kind.major == SF_FORMAT_WAV && kind.subformat == SF_FORMAT_PCM_16)
        return "";
    return encoding_name(kind.subformat) + " " + container_name(kind.major);
}

} // namespace wav_messages

// Defined by its qualified name after the namespace has closed, which compiles only if an included
// header has declared it inside wav_messages. A single step is worded without a number; 3 give
// "The 3 oldest undo steps were dropped to keep memory in bounds".
std::string wav_messages::undo_dropped_text(uint64_t steps)
{
    return (steps == 1 ? std::string("The oldest undo step was")
                       : "The " + std::to_string(steps) + " oldest undo steps were") +
           " dropped to keep memory in bounds";
}
