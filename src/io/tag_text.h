// SPDX-License-Identifier: GPL-3.0-or-later
// A file's text tags made fit for the container a save writes. libsndfile hands the tags' bytes
// on as they are: FLAC, Ogg (Vorbis and Opus) and CAF keep them as UTF-8, and libFLAC reads past
// the end of a text that is not (the save then crashes); MP3's ID3 tags are written by LAME as
// Latin-1. A tag read from a WAV or AIFF file is whatever its writer used, often Latin-1 or
// Windows-1252. So a text that is not valid UTF-8 is read as Windows-1252 (Latin-1 for the five
// bytes 1252 leaves without a character) and converted; control characters other than tab and
// newline are dropped; a text left empty is left out. WAV, RF64, W64 and AIFF keep the bytes as
// they came.
#pragma once
#include <string>
#include <vector>

#include "wav_load.h"

// How a container keeps the text of its tags.
enum class tag_charset {
    bytes,   // as they are given (WAV, RF64, W64, AIFF)
    utf8,    // UTF-8 (FLAC, Ogg Vorbis, Opus, CAF)
    latin1,  // Latin-1 (MP3)
};

// The charset of container `major` (libsndfile's SF_FORMAT_TYPEMASK part).
tag_charset tag_charset_of(int major);

// What was done to a tag to fit it into its container.
struct tag_change {
    int type = 0;             // libsndfile's string type, SF_STR_TITLE...
    bool converted = false;   // it was not valid UTF-8 and was read as Windows-1252
    bool replaced = false;    // characters the container cannot hold became U+FFFD (or '?')
    bool dropped = false;     // control characters were dropped
    bool left_out = false;    // nothing was left of it
};

// The text of one tag in `charset`: a valid UTF-8 text as it is, bar U+FFFE and U+FFFF, which
// libFLAC refuses and which become U+FFFD; any other read as Windows-1252 (`change.converted`).
// For Latin-1 the characters it has no place for become '?'. Control characters but tab and
// newline dropped. For `bytes` the text as it is.
std::string fit_tag_text(const std::string &text, tag_charset charset, tag_change &change);

// The tags as `charset` takes them, in their order, those left empty left out; `changes` gets
// one entry for each tag that was changed or left out.
wav_tags fit_tags(const wav_tags &tags, tag_charset charset, std::vector<tag_change> &changes);

// A tag's name as the status line gives it: "title", "copyright", "software", "artist",
// "comment", "date", "album", "licence", "track number", "genre".
std::string tag_name(int type);

// Whether `text` is valid UTF-8 (RFC 3629: no overlong form, no surrogate, nothing past
// U+10FFFF).
bool valid_utf8(const std::string &text);
