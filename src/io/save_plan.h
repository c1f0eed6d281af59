// SPDX-License-Identifier: GPL-3.0-or-later
// What a save writes: the container and encoding of the file, chosen from the name it is saved
// under, the precision the values are held at and the file they came from.
//
// Saved onto the file it came from, a sound keeps its container and encoding where the encoding
// holds the values exactly (16-bit, 24-bit and 32-bit PCM, float, 64-bit float, ALAC of those
// depths; a lossy encoding is encoded again); a sound held in 16 bits that came from a narrower
// or compressed encoding (8-bit, u-law, A-law, ADPCM, GSM...) is written as 16-bit PCM in the same
// container. Saved under a new name, its extension chooses the container:
//
//   .wav (WAV, or the WAVEX or RF64 the sound came in), .rf64, .w64, .aiff .aif .aifc, .caf,
//   .flac, .ogg .oga (Ogg Vorbis), .opus (Ogg Opus), .mp3
//
// and a name with no extension, or another, the container the sound came in. The encoding is
// then the one of the held precision (int16: 16-bit, int32: 24- or 32-bit, float: float) where
// the container has it, else the nearest it has that holds the values exactly (24-bit values as
// 32-bit or float), else the deepest integer encoding it has, reached with TPDF dither (float or
// 32-bit into FLAC: 24-bit). Ogg, Opus and MP3 take their encoder. Where a container cannot
// write the chosen encoding at all, the file is a WAV. A WAV (or WAVEX) whose data would pass
// 4 GiB is written as RF64.
#pragma once
#include <cstdint>
#include <string>

#include "sound_data.h"
#include "encodings.h"

struct save_plan {
    int major = 0;      // libsndfile's container, e.g. SF_FORMAT_FLAC
    int subformat = 0;  // libsndfile's encoding, e.g. SF_FORMAT_PCM_24
    // Bits are dropped: the values are written as integers of `bits` bits, reached with TPDF
    // dither from a fixed seed, and values beyond full scale held at the extremes.
    bool dithered = false;
    int bits = 0;  // dithered: the integer bits written (16 or 24)
    // For the status line, after the file's name: empty when the file is written as the sound
    // came (the same container and encoding, two channels), else one of
    //   "16-bit", "24-bit", "32-bit", "float", "64-bit float", the encoding as written;
    //   "Ogg Vorbis", "Opus", "MP3", a lossy encoder's;
    //   "16-bit, dithered from 24-bit", "24-bit, dithered from 32-bit", "24-bit, dithered from
    //   float", "16-bit, dithered from float"..., where bits are dropped;
    //   any of these followed by ", RF64" where a WAV too long for its sizes became RF64, or
    //   "RF64" alone where that is the only change.
    std::string note;

    int format() const { return major | subformat; }
};

// The plan for saving `frames` frames held in `form` at `rate_hz` to `path`: onto the file they
// came from (`same_file`: the container and encoding of `source` kept) or under a new name (its
// extension chooses).
save_plan plan_save(const std::string &path, value_form form, uint64_t frames, int rate_hz, const wav_kind &source,
                    bool same_file);

// WAV, WAVEX or RF64: the containers of one family, whose header sizes the data differently.
bool wav_family(int major);

// The bytes a stereo frame of an uncompressed encoding takes (16-, 24-, 32-bit PCM, float,
// 64-bit float); 0 for any other.
uint64_t stereo_frame_bytes(int subformat);

// The container an extension names (case-insensitive), as in the table above; 0 for a path with
// no extension or another.
int container_of_extension(const std::string &path);

// The source was decoded from a lossy encoding (MP3, Ogg Vorbis, Opus): a save without a new
// name proposes the same name with ".flac", so that the decoded values are not encoded again.
bool lossy_source(const wav_kind &kind);

// `path` with its extension (from the last '.' of its last part, where that is not the part's
// first character) replaced by `extension` (".flac"), or with `extension` added when it has none.
std::string with_extension(const std::string &path, const std::string &extension);
