// SPDX-License-Identifier: GPL-3.0-or-later
// What a read of a sound file gives: the sound accepted, with its tags and broadcast
// information, or why it was refused.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encodings.h"
#include "file_meta.h"
#include "sound_data.h"

// A text tag of a file's header: libsndfile's string type (SF_STR_TITLE, SF_STR_ARTIST...) and
// its text.
struct wav_tag {
    int type;
    std::string text;
};
using wav_tags = std::vector<wav_tag>;

// Values of a float sound that are not numbers, by kind.
struct non_numbers {
    uint64_t nans = 0;
    uint64_t infinities = 0;  // of either sign

    uint64_t total() const { return nans + infinities; }
};

// What became of an attempt to read a file as a sound.
struct wav_load {
    sound_data sound;          // the accepted sound, at the precision its values are held at
                               //   (sound_data.h); none when refused
    std::string why;           // refused: what the file is, e.g. "This file is 16-bit with 6
                               //   channels." or "Cannot read this file as sound:"
    std::string detail;        // refused: the second line, e.g. "Twirlix opens mono and stereo
                               //   sound files." or libsndfile's own reason
    std::string brief;         // refused: a few words for the status line, e.g. "6 channels"
    // Accepted: the frames the file's header promises, which may be more than the sound holds
    // (sound.frames()) when the file was cut short. For a WAV, WAVEX or RF64 file of uncompressed
    // values it is the data size that the header declares (for RF64, the one in its ds64 chunk)
    // over the bytes of a frame; for any other, libsndfile's count from the header (a FLAC
    // file's STREAMINFO, an Ogg file's last page). Where a WAV's header leaves the length open
    // (a data size of 0xFFFFFFFF, as a writer streaming to a pipe leaves it, or 0 in a file that
    // was never closed), libsndfile counts the frames up to the end of the file, and that count
    // is given: such a file is never reported as cut short.
    uint64_t header_frames = 0;
    wav_tags tags;  // accepted: the text tags of the file's header
    file_meta meta;  // accepted: its broadcast-WAV information, cue points and instrument
    wav_kind kind;          // accepted: what the file was
    uint64_t clamped = 0;   // values clamped on the way in: none since no load narrows
    non_numbers odd_values;  // accepted: the file's float values that are NaN or infinite, kept
};
