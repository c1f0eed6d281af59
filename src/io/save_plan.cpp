// SPDX-License-Identifier: GPL-3.0-or-later
// The container and encoding a save writes.
#include "save_plan.h"

#include <sndfile.h>

#include <cctype>
#include <vector>

namespace {

// A WAV counts its sizes in 32 bits; this much is left for the header and the chunks around the
// data (tags, bext, cue points).
constexpr uint64_t wav_most_data_bytes = 0xFFFFFFFFull - (1u << 20);

// Whether an encoding holds every value of `form` exactly.
bool holds_exactly(int subformat, value_form form)
{
    switch (subformat) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ALAC_16: return form == form_int16;
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_ALAC_24: return form == form_int16 || form == form_int24;
    // Only the precision is compared here, not the bits, so values held in int32 pass whether they
    // carry 24 or 32 bits.
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_ALAC_32: return form.prec == precision::int16 || form.prec == precision::int32;
    // A float has a 24-bit significand, so 24-bit integers survive it unchanged and full 32-bit
    // ones may not.
    case SF_FORMAT_FLOAT: return form == form_int16 || form == form_int24 || form == form_float;
    case SF_FORMAT_DOUBLE: return true;
    // Narrow and compressed encodings end here, which sends a save onto such a file to
    // nearest_encoding instead of keeping its encoding.
    default: return false;
    }
}

bool writable(int major, int subformat, int rate_hz)
{
    // Nothing is opened: the library is only asked whether it accepts this combination for a
    // stereo file, with 44100 standing in for a rate of zero or less.
    SF_INFO info{};
    info.samplerate = rate_hz > 0 ? rate_hz : 44100;
    info.channels = 2;
    info.format = major | subformat;
    return sf_format_check(&info) == SF_TRUE;
}

// The integer bits an encoding keeps; 0 for a float or lossy one.
int integer_bits(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    default: return 0;
    }
}

// The encoding of `form` in a lossless container: its own, else the nearest that holds it
// exactly, else the deepest integer one (0: none). `dropped` tells which it was.
int nearest_encoding(int major, value_form form, int rate_hz, bool &dropped)
{
    // plan_save may call twice with the same flag, and a first call that found nothing leaves it
    // true.
    dropped = false;
    // In order of preference, the form's own encoding first. ALAC is in none of the lists, so it
    // is kept only by the same-file branch of plan_save.
    std::vector<int> exact;
    switch (form.prec) {
    case precision::int16: exact = {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT}; break;
    case precision::int32:
        if (form.bits == 24)
            exact = {SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE};
        else
            exact = {SF_FORMAT_PCM_32, SF_FORMAT_DOUBLE};
        break;
    case precision::float32: exact = {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}; break;
    }
    for (int subformat : exact)
        if (writable(major, subformat, rate_hz))
            return subformat;
    dropped = true;
    // Only a depth below the source's counts as a drop, with float taken as 32. For 32-bit values
    // into FLAC, 24 < 32 gives 24-bit; 24-bit values can only fall to 16; 16-bit values find
    // nothing here.
    for (int subformat : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16})
        if (integer_bits(subformat) < (form.prec == precision::float32 ? 32 : form.bits) &&
            writable(major, subformat, rate_hz))
            return subformat;
    // `dropped` is still true here, so the caller must test for 0 before it uses the flag.
    return 0;
}

std::string encoding_note(int subformat)
{
    switch (subformat) {
    case SF_FORMAT_PCM_16: return "16-bit";
    case SF_FORMAT_PCM_24: return "24-bit";
    case SF_FORMAT_PCM_32: return "32-bit";
    case SF_FORMAT_FLOAT: return "float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_VORBIS: return "Ogg Vorbis";
    case SF_FORMAT_OPUS: return "Opus";
    case SF_FORMAT_MPEG_LAYER_III: return "MP3";
    case SF_FORMAT_ALAC_16: return "16-bit ALAC";
    case SF_FORMAT_ALAC_24: return "24-bit ALAC";
    case SF_FORMAT_ALAC_32: return "32-bit ALAC";
    default: return "another encoding";
    }
}

std::string form_note(value_form form)
{
    // Tested before the bits, so that a float source is not noted as "32-bit", the wording for
    // integers.
    if (form.prec == precision::float32)
        return "float";
    return std::to_string(form.bits) + "-bit";
}

// Where the extension of `path` starts (its last '.' in its last part, where that is not the
// part's first character); npos where it has none.
std::size_t extension_dot(const std::string &path)
{
    const std::size_t slash = path.find_last_of('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = path.find_last_of('.');
    // A dot at or before the start of the last part belongs to a directory or a hidden file's
    // name. In "/a.b/song" the part starts at 5 and the dot is at 2, so there is no extension;
    // "/a/.wav" has 3 and 3, so none either.
    return dot == std::string::npos || dot <= start ? std::string::npos : dot;
}

std::string lower_extension(const std::string &path)
{
    const std::size_t dot = extension_dot(path);
    if (dot == std::string::npos)
        return "";
    std::string ext = path.substr(dot + 1);
    // std::tolower is undefined for negative values, which a plain char can hold for bytes beyond
    // ASCII, hence the cast through unsigned char.
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The encoding a lossy container gets for `path`: Opus for ".opus", the source's own where the
// name does not choose, else the container's usual one.
int lossy_encoding_for(int major, const std::string &path, const wav_kind &source, int rate_hz)
{
    if (major == SF_FORMAT_MPEG)
        return SF_FORMAT_MPEG_LAYER_III;
    const std::string ext = lower_extension(path);
    if (ext == "opus")
        return SF_FORMAT_OPUS;
    // The name does not choose, so an Opus source saved as "take.old" stays Opus where the rate
    // allows it, while "take.ogg" gets Vorbis.
    if (ext.empty() || container_of_extension(path) == 0) {
        if (source.major == SF_FORMAT_OGG && writable(major, source.subformat, rate_hz))
            return source.subformat;
    }
    return SF_FORMAT_VORBIS;
}


} // namespace

int container_of_extension(const std::string &path)
{
    const std::string ext = lower_extension(path);
    if (ext == "wav")
        return SF_FORMAT_WAV;
    if (ext == "rf64")
        return SF_FORMAT_RF64;
    if (ext == "w64")
        return SF_FORMAT_W64;
    if (ext == "aiff" || ext == "aif" || ext == "aifc")
        return SF_FORMAT_AIFF;
    if (ext == "caf")
        return SF_FORMAT_CAF;
    if (ext == "flac")
        return SF_FORMAT_FLAC;
    // Opus shares the Ogg container; lossy_encoding_for looks at the extension again to tell them
    // apart.
    if (ext == "ogg" || ext == "oga" || ext == "opus")
        return SF_FORMAT_OGG;
    if (ext == "mp3")
        return SF_FORMAT_MPEG;
    return 0;
}

bool wav_family(int major)
{
    // W64 is not of the family, so a W64 sound saved as ".wav" becomes a plain WAV.
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

uint64_t stereo_frame_bytes(int subformat)
{
    // Two channels times the bytes of a sample: 24-bit PCM takes 2 * 3 = 6.
    switch (subformat) {
    case SF_FORMAT_PCM_16: return 4;
    case SF_FORMAT_PCM_24: return 6;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 8;
    case SF_FORMAT_DOUBLE: return 16;
    // With 0, the size test in plan_save cannot exceed its limit, so no RF64 is made.
    default: return 0;
    }
}

bool lossy_source(const wav_kind &kind) { return lossy_encoding(kind.subformat); }

std::string with_extension(const std::string &path, const std::string &extension)
{
    // Only the last extension goes: "a.tar.gz" with ".flac" becomes "a.tar.flac", and "/a/.wav"
    // becomes "/a/.wav.flac".
    const std::size_t dot = extension_dot(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

save_plan plan_save(const std::string &path, value_form form, uint64_t frames, int rate_hz, const wav_kind &source,
                    bool same_file)
{
    // The steps depend on each other in this order: the container limits the encoding, the
    // encoding gives the frame size that may turn a WAV into RF64, and the note compares the final
    // pair with the source.
    save_plan plan;
    plan.major = same_file ? source.major : container_of_extension(path);
    if (plan.major == 0)
        plan.major = source.major;
    // ".wav" keeps the WAV form the sound came in.
    if (!same_file && plan.major == SF_FORMAT_WAV && wav_family(source.major))
        plan.major = source.major;
    if (plan.major == 0)
        plan.major = SF_FORMAT_WAV;

    bool dropped = false;
    // Handled first because nearest_encoding offers no lossy encodings. `dropped` stays false on
    // this path, so no dither is planned.
    if (plan.major == SF_FORMAT_OGG || plan.major == SF_FORMAT_MPEG) {
        plan.subformat = same_file && writable(plan.major, source.subformat, rate_hz)
                             ? source.subformat
                             : lossy_encoding_for(plan.major, path, source, rate_hz);
    } else if (same_file && holds_exactly(source.subformat, form) && !lossy_encoding(source.subformat) &&
               writable(plan.major, source.subformat, rate_hz)) {
        // Keeps a deeper encoding than the values need: 24-bit values from a 32-bit PCM file stay
        // 32-bit PCM, where nearest_encoding would pick 24-bit.
        plan.subformat = source.subformat;
    } else {
        plan.subformat = nearest_encoding(plan.major, form, rate_hz, dropped);
        // The container takes none of the candidates, so the choice starts over for WAV, which
        // also sets `dropped` afresh.
        if (plan.subformat == 0) {
            plan.major = SF_FORMAT_WAV;
            plan.subformat = nearest_encoding(plan.major, form, rate_hz, dropped);
        }
    }
    plan.dithered = dropped;
    plan.bits = dropped ? integer_bits(plan.subformat) : 0;

    // The limit is 4294967295 - 1048576 = 4293918719 bytes. In 16-bit stereo, 1073479679 frames
    // take 4293918716 and stay WAV; one more takes 4293918720 and becomes RF64.
    bool made_rf64 = false;
    if ((plan.major == SF_FORMAT_WAV || plan.major == SF_FORMAT_WAVEX) &&
        frames * stereo_frame_bytes(plan.subformat) > wav_most_data_bytes) {
        plan.major = SF_FORMAT_RF64;
        made_rf64 = true;
    }

    // A WAV promoted to RF64 for its length counts as the same container, so its note is "RF64"
    // alone; from a FLAC source it would be "16-bit, RF64".
    const bool container_kept = plan.major == source.major || (made_rf64 && wav_family(source.major));
    // A source without exactly two channels gets a note even when its container and encoding are
    // kept.
    const bool as_it_came = container_kept && plan.subformat == source.subformat && source.channels == 2;
    if (!as_it_came) {
        plan.note = encoding_note(plan.subformat);
        if (dropped)
            plan.note += ", dithered from " + form_note(form);
    }
    if (made_rf64)
        plan.note += plan.note.empty() ? "RF64" : ", RF64";
    return plan;
}
