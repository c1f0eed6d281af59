// SPDX-License-Identifier: GPL-3.0-or-later
// What a sound file holds besides its values and text tags, as libsndfile reads and writes it:
// the broadcast-WAV information (the bext chunk), cue points and the instrument (a WAV's smpl
// chunk). A load keeps it and a save writes it again where the container has a place for it.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bext chunk of a broadcast WAV, field by field. Texts are kept as the file holds them, up to
// their fields' sizes (256, 32, 32, 10 and 8 bytes).
struct broadcast_info {
    std::string description;
    std::string originator;
    std::string originator_reference;
    std::string origination_date;  // "yyyy-mm-dd"
    std::string origination_time;  // "hh:mm:ss"
    uint64_t time_reference = 0;   // the first frame's place, in frames since midnight
    int version = 0;
    std::array<unsigned char, 64> umid{};
    // Loudness in hundredths (of LUFS, LU or dB), as version 2 of the chunk keeps it.
    int16_t loudness_value = 0;
    int16_t loudness_range = 0;
    int16_t max_true_peak_level = 0;
    int16_t max_momentary_loudness = 0;
    int16_t max_shortterm_loudness = 0;
    // Lines of "A=PCM,F=48000,W=24,..." each ending in CR LF: every process the sound went
    // through. libsndfile adds a line of its own to each file it writes.
    std::string coding_history;
};

// A cue point, as libsndfile's SF_CUE_POINT has it.
struct cue_marker {
    int32_t id = 0;
    uint32_t position = 0;     // frames from the start of the play order
    int32_t chunk_id = 0;      // the chunk it is in, e.g. "data" read little-endian
    int32_t chunk_start = 0;
    int32_t block_start = 0;
    uint32_t frame_offset = 0;  // frames from the start of that chunk's data
    std::string name;
};

struct instrument_loop {
    int mode = 0;  // libsndfile's SF_LOOP_NONE, SF_LOOP_FORWARD...
    uint32_t start_frame = 0;
    uint32_t end_frame = 0;
    uint32_t count = 0;  // 0: for ever
};

// A sampler's view of the sound, as libsndfile's SF_INSTRUMENT has it.
struct instrument_info {
    int gain = 0;
    int base_note = 0;
    int detune = 0;
    int velocity_low = 0, velocity_high = 0;
    int key_low = 0, key_high = 0;
    std::vector<instrument_loop> loops;  // at most 16
};

struct file_meta {
    std::optional<broadcast_info> broadcast;
    std::vector<cue_marker> cues;
    std::optional<instrument_info> instrument;

    bool empty() const { return !broadcast && cues.empty() && !instrument; }
};

typedef struct sf_private_tag SNDFILE;

// What libsndfile read of it from the file open as `sf`.
file_meta read_file_meta(SNDFILE *sf);

// Hands `meta` to libsndfile for the file open for writing as `sf`, in container `major` (its
// SF_FORMAT_TYPEMASK part), before any value is written. Only what the container keeps is
// written: the bext chunk in WAV, WAVEX and RF64; cue points (without their labels) and the
// instrument in WAV and WAVEX. The rest is left out, as a container without room for it must;
// the labels and an RF64's or AIFF's cue points are written after libsndfile (cue_chunks.h).
void write_file_meta(SNDFILE *sf, int major, const file_meta &meta);

// Whether a file of container `major` keeps each part of the information: cue points in WAV,
// WAVEX, RF64 and AIFF, each with its label.
bool keeps_broadcast_info(int major);
bool keeps_cues(int major);
bool keeps_instrument(int major);
