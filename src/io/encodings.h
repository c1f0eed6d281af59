// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of file a sound can come from, as libsndfile names them, and the precision each
// is held at.
#pragma once
#include "sound_data.h"

// How a file's values become the values the program holds.
enum class wav_conversion {
    none,   // stereo, held as the file holds it: 16-bit in the sample; 24- and 32-bit integers and
            //   float (and the decoded values of a lossy encoding, MP3, Ogg Vorbis, Opus) at
            //   their own precision
    exact,  // widened exactly: a narrower encoding (8-bit, u-law, A-law, ADPCM, GSM...) to
            //   16 bits, and a mono file's channel to both of stereo
};

// What a file holds, as its header says.
struct wav_kind {
    int subformat = 0;  // libsndfile's encoding, e.g. SF_FORMAT_PCM_24
    int channels = 0;   // 1 or 2
    int rate = 0;       // frames a second
    wav_conversion conversion = wav_conversion::none;
    int major = 0;      // libsndfile's container, e.g. SF_FORMAT_WAV (its SF_FORMAT_TYPEMASK part)

    // The user is asked before the file is held in another form: mono, or narrower than 16 bits.
    bool converted() const { return conversion != wav_conversion::none; }
};

// The precision a file's encoding is held at: int16 for 16 bits or fewer (and every encoding
// libsndfile decodes to 16 bits: u-law, A-law, ADPCM, GSM, G.72x, DWVW, DPCM), int32 of 24 bits
// for 24-bit (and 20-bit ALAC) integers, of 32 bits for 32-bit ones, float for float, 64-bit
// float and lossy encodings. False for an encoding the program does not know.
bool held_form(int subformat, value_form &form);

// A lossy encoding, decoded to float as it is read: MP3 (and MPEG layers I and II), Ogg
// Vorbis, Opus.
bool lossy_encoding(int subformat);
