// SPDX-License-Identifier: GPL-3.0-or-later
// Text tags made fit for a container's charset.
#include "tag_text.h"

#include <sndfile.h>

#include <cstdint>

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F; 0 where it has none (0x81, 0x8D, 0x8F,
// 0x90, 0x9D), which are then read as Latin-1: C1 controls, dropped as every control is.
constexpr uint16_t cp1252_high[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Stands in for U+FFFE and U+FFFF in UTF-8 output only; Latin-1 has no such character, so
// fit_tag_text writes '?' there.
constexpr char32_t replacement = 0xFFFD;

// The length of the UTF-8 sequence at `at`, and its code point; 0 where it is not a valid one.
std::size_t utf8_at(const std::string &text, std::size_t at, char32_t &cp)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    // Reads without a bounds check, so `at` must be below text.size(), as both calling loops
    // ensure.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The smallest code point that needs a sequence of this length. The bytes C0 AF decode to
    // 0x2F, below 0x80, so they are refused as overlong.
    char32_t least = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop below, which would otherwise read past the end of a text cut off
    // in mid-sequence.
    if (at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, the euro sign.
        cp = cp << 6 | (byte(k) & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Tab and newline are kept, but a carriage return counts as a control, as do DEL and the C1 range
// up to 0x9F.
bool control(char32_t cp)
{
    return (cp < 0x20 && cp != '\t' && cp != '\n') || (cp >= 0x7F && cp < 0xA0);
}

// The inverse of utf8_at: 0xE9 becomes C3 A9. It checks nothing, so surrogates and values above
// 0x10FFFF must not reach it; `characters` yields neither.
void put_utf8(std::string &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The text's characters: its code points where it is valid UTF-8, else its bytes read as
// Windows-1252.
std::u32string characters(const std::string &text, bool &converted)
{
    std::u32string out;
    // Decided once for the whole text: a single invalid byte makes every byte be read as
    // Windows-1252, so a valid C3 A9 elsewhere in it comes out as two characters.
    converted = !valid_utf8(text);
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        if (converted) {
            const auto b = static_cast<unsigned char>(text[at++]);
            // Byte 0x80 becomes 0x20AC, 0x81 has no entry and stays 0x81, and 0xE9 lies outside
            // the table and is its own code point.
            cp = b >= 0x80 && b < 0xA0 && cp1252_high[b - 0x80] != 0 ? cp1252_high[b - 0x80] : b;
        } else {
            // The length cannot be 0 here, since valid_utf8 has passed the whole text; a 0 would
            // keep the loop from ever advancing.
            at += utf8_at(text, at, cp);
        }
        out += cp;
    }
    return out;
}

} // namespace

// Empty text counts as valid.
bool valid_utf8(const std::string &text)
{
    for (std::size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const std::size_t length = utf8_at(text, at, cp);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

tag_charset tag_charset_of(int major)
{
    switch (major) {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_CAF: return tag_charset::utf8;
    case SF_FORMAT_MPEG: return tag_charset::latin1;
    default: return tag_charset::bytes;
    }
}

// `dropped` and `replaced` are only ever set to true here, so the caller passes a fresh `change`
// for each tag.
std::string fit_tag_text(const std::string &text, tag_charset charset, tag_change &change)
{
    // Returns before anything is decoded, so controls and invalid UTF-8 pass through and `change`
    // stays as it was.
    if (charset == tag_charset::bytes)
        return text;
    bool converted = false;
    std::string out;
    for (char32_t cp : characters(text, converted)) {
        // Tested on decoded characters, not bytes: a Windows-1252 0x80 is a euro sign by now and
        // is kept, while 0x81 is dropped.
        if (control(cp)) {
            change.dropped = true;
            continue;
        }
        if (charset == tag_charset::latin1) {
            // A euro sign ends as '?' whether it came from UTF-8 or from the single byte 0x80.
            if (cp > 0xFF) {
                change.replaced = true;
                cp = '?';
            }
            out += static_cast<char>(cp);
            continue;
        }
        // libFLAC takes U+FFFE and U+FFFF for no text.
        if (cp == 0xFFFE || cp == 0xFFFF) {
            change.replaced = true;
            cp = replacement;
        }
        put_utf8(out, cp);
    }
    // Latin-1 bytes handed to an MP3 are what they were: only a UTF-8 container's are converted.
    change.converted = converted && charset == tag_charset::utf8;
    // True when every character was dropped; a text that was empty to begin with has lost nothing.
    change.left_out = out.empty() && !text.empty();
    return out;
}

// Keeps the tags' order but omits those whose text ends up empty. `changes` is appended to, not
// cleared, and can hold an entry for a tag missing from the result.
wav_tags fit_tags(const wav_tags &tags, tag_charset charset, std::vector<tag_change> &changes)
{
    wav_tags fitted;
    for (const wav_tag &tag : tags) {
        tag_change change;
        change.type = tag.type;
        std::string text = fit_tag_text(tag.text, charset, change);
        if (change.converted || change.replaced || change.dropped || change.left_out)
            changes.push_back(change);
        if (!text.empty())
            fitted.push_back({tag.type, std::move(text)});
    }
    return fitted;
}

std::string tag_name(int type)
{
    switch (type) {
    case SF_STR_TITLE: return "title";
    case SF_STR_COPYRIGHT: return "copyright";
    case SF_STR_SOFTWARE: return "software";
    case SF_STR_ARTIST: return "artist";
    case SF_STR_COMMENT: return "comment";
    case SF_STR_DATE: return "date";
    case SF_STR_ALBUM: return "album";
    case SF_STR_LICENSE: return "licence";
    case SF_STR_TRACKNUMBER: return "track number";
    case SF_STR_GENRE: return "genre";
    default: return "tag";
    }
}
