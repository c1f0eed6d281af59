// SPDX-License-Identifier: GPL-3.0-or-later
// Reading sound files into the program's forms and writing them back, through libsndfile.
// Every container and encoding libsndfile reads opens, with one or two channels: a file of 16 bits
// or fewer as 16-bit values, a wider one at its own precision (24- or 32-bit
// integers, float). A mono file becomes stereo.
#pragma once
#include <cstdint>
#include <cstdio>
#include <sys/types.h>
#include <memory>
#include <string>
#include <vector>

#include "encodings.h"
#include "file_meta.h"
#include "save_report.h"
#include "sound_data.h"
#include "wav_load.h"

// A sound file opened and its header read: what it is, before any of its data is read. The file
// stays open until read_wav takes it or the source goes.
class wav_source {
public:
    wav_source();
    wav_source(wav_source &&) noexcept;
    wav_source &operator=(wav_source &&) noexcept;
    ~wav_source();

    bool ok() const { return file_ != nullptr; }
    const wav_kind &kind() const { return kind_; }
    // Not ok: why the file is refused (no sound; why, detail and brief set).
    wav_load &refusal() { return refusal_; }

    struct open_file;

private:
    friend wav_source open_wav(const char *path);
    friend wav_source open_wav_file(int fd, const std::string &name);
    friend wav_load read_wav(wav_source &&source);
    friend class wav_reader;
    std::unique_ptr<open_file> file_;
    wav_kind kind_;
    wav_load refusal_;
};

// Opens `path` (named open_wav and read_wav: Allegro itself has a load_wav) and reads its
// header. Accepts every container and encoding libsndfile reads (held_form), with one or two
// channels; anything else is refused here.
wav_source open_wav(const char *path);

// open_wav for a file already open for reading at `fd`, which the source takes and closes: the
// same checks from the file's status on (a regular file, not empty), the same header read.
// `name` is the file as the user knows it, escaped, for what is said of it.
wav_source open_wav_file(int fd, const std::string &name = "This file");

// Reads the data of an open source block by block straight into the sound's forms (sound_data.h):
// a 16-bit form's values unsigned (0x8000 is silence; 8-bit, u-law, A-law and the ADPCM kinds
// widened exactly); a wider one's at its precision, and no 16-bit copy of them. Nothing is
// dithered or clamped: 24-bit values are held as they are, 64-bit floats rounded to float, values
// beyond full scale kept. A mono file's value goes in both channels. The values are interleaved
// left, right.
wav_load read_wav(wav_source &&source);

// The data of an open source read a stretch of frames at a time, for a sound that is never in
// memory whole: stretch after stretch, the values read_wav gives of the whole, in the same form,
// and at the end the same refusal where read_wav refuses the file (changed while it was read, or
// unreadable). The tags and the rest come from the header, as the file is opened.
class wav_reader {
public:
    // Takes the source; one that is not ok is its refusal.
    explicit wav_reader(wav_source &&source);
    wav_reader(const wav_reader &) = delete;
    wav_reader &operator=(const wav_reader &) = delete;
    ~wav_reader();

    bool ok() const { return static_cast<bool>(open_); }
    // Not ok: why the file is refused (no sound; why, detail and brief set).
    wav_load &refusal() { return refusal_; }
    const wav_kind &kind() const { return kind_; }
    value_form form() const;
    // The most frames the file can give, which read_wav gives unless it ends before.
    uint64_t most_frames() const;
    const wav_tags &tags() const { return tags_; }
    const file_meta &meta() const { return meta_; }
    // The file as its refusals name it ("This file", or its path's last part, escaped).
    std::string name() const;

    // Reads the next frames, `frames` of them or fewer at the end of the data (0 past it, or
    // after a failure), into `values`: two per frame of form(), a mono file's in both.
    uint64_t read(void *values, uint64_t frames);
    // The frames read since the first.
    uint64_t frames_read() const { return read_frames_; }
    // Once read() has given fewer than asked: why read_wav would refuse the file (no `why`
    // when it would not). Its data are gone over again only after rewind().
    wav_load end_refusal();
    // Starts again from the first frame, as the file was first read (libsndfile's decoder
    // opened anew). False when the file cannot be opened again: refusal() then says why.
    bool rewind();

private:
    std::unique_ptr<wav_source::open_file> open_;
    wav_kind kind_;
    wav_load refusal_;
    wav_tags tags_;
    file_meta meta_;
    off_t data_offset_ = -1;   // read straight from here (reads_straight), else -1
    uint64_t read_frames_ = 0;
    bool ended_ = false;       // read() met the end of the data, or failed
    int failed_errno_ = 0;     // a straight read failed, with this errno
    non_numbers odd_;          // the float values read that are not numbers
};

// open_wav and read_wav in one, for a caller that does not ask before converting: loads `path`
// if it is held as it is (stereo, 16 bits or wider), and refuses any other kind with what it is
// ("This file is 8-bit stereo.").
wav_load read_wav(const char *path);

struct save_plan;

// Writes `frames` frames held in `form` at `rate_hz` to `path`, as `plan` says (save_plan.h):
// `values` are the sound's unsigned 16-bit values for the int16 form, else the wide values, two
// per frame. What the encoding holds is written bit for bit (an int32 of 24 bits as 24-bit PCM,
// float as float); where the plan drops bits they are reached with TPDF dither from a fixed seed,
// values beyond full scale held at the extremes and counted in `clamped` (when given). The data
// go to a new file in the same folder that is renamed over `path` only when complete, so a
// failure leaves any existing file as it was. `tags` go in where the container has them (empty
// texts are left out; libsndfile adds its own name to a software tag that lacks it), and so does
// `meta` (write_file_meta). Returns an empty string on success, else the reason ("No space left
// on device", "too long for an AIFF file").
//
// The tags are first made fit for the container's charset (tag_text.h). Float values that are
// not numbers reach no integer or lossy encoder: a NaN is written as 0, an infinity as full
// scale on its side; a save into float keeps them bit for bit. `report` says what was clamped,
// made a number or changed in the tags.
std::string save_sound(value_form form, const void *values, uint64_t frames, int rate_hz, const char *path,
                       const save_plan &plan, const wav_tags &tags, const file_meta &meta, save_report &report);
// The same, with what was clamped or made a number counted together in `clamped` (when given).
std::string save_sound(value_form form, const void *values, uint64_t frames, int rate_hz, const char *path,
                       const save_plan &plan, const wav_tags &tags = {}, const file_meta &meta = {},
                       uint64_t *clamped = nullptr);

// A save written a stretch of frames at a time, for a sound that is never in memory whole: the
// file save_sound writes of the whole, bit for bit, when the stretches given one after the other
// are its values (the same dither goes on across them). Nothing is at `path` until finish(); a
// save that fails or is not finished leaves no file, and any old one as it was.
class sound_file_writer {
public:
    sound_file_writer();
    sound_file_writer(const sound_file_writer &) = delete;
    sound_file_writer &operator=(const sound_file_writer &) = delete;
    ~sound_file_writer();

    // Begins the save of `frames` frames held in `form` at `rate_hz` to `path` as `plan` says,
    // with `tags` and `meta`, as save_sound does: its checks, the new file and its header.
    // Returns an empty string on success, else the reason, as save_sound's.
    std::string begin(value_form form, uint64_t frames, int rate_hz, const char *path, const save_plan &plan,
                      const wav_tags &tags, const file_meta &meta);
    // Writes the next `frames` frames of `values` (two per frame, of the form begun with).
    // Returns an empty string on success, else the reason; after a failure the save is over.
    std::string write(const void *values, uint64_t frames);
    // Once every frame is written: closes the file, makes it durable and renames it over the
    // target. Returns an empty string on success, else the reason.
    std::string finish();
    // What was clamped, made a number or changed in the tags so far.
    const save_report &report() const { return report_; }

    struct open_save;

private:
    std::unique_ptr<open_save> save_;
    save_report report_;
};

// Writes the 16-bit `snd` to `path` as a plain 16-bit PCM WAV at its rate, as save_sound does.
// Returns an empty string on success, else the reason (no sound, or one of a wider form, is
// refused).
std::string save_wav(const sound_data &snd, const char *path, const wav_tags &tags = {});

// The console dump: for the first 100 frames (all, if fewer) one line "left        right",
// unsigned decimal, eight blanks between, each line flushed: the 16-bit values as they would be
// heard (a wider form's dithered copy, listening_copy_part, made for those frames).
void dump_frames(std::FILE *out, const sound_data &snd);

// libsndfile's name and version, "libsndfile-1.2.0", for the about box.
std::string sndfile_version();
