// Reading sound files into the program's forms and writing them back, through libsndfile.
// Every container and encoding libsndfile reads opens, with one or two channels: a file of 16 bits
// or fewer as the library's 16-bit SAMPLE, a wider one at its own precision (24- or 32-bit
// integers, float) with a 16-bit copy of it to be heard. A mono file becomes stereo.
#pragma once
#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "file_meta.h"
#include "sound_data.h"

// Owns a library sample (from read_wav or create_sample): destroy_sample frees it.
struct sample_deleter {
    void operator()(SAMPLE *snd) const { destroy_sample(snd); }
};
using sample_ptr = std::unique_ptr<SAMPLE, sample_deleter>;

// A text tag of a file's header: libsndfile's string type (SF_STR_TITLE, SF_STR_ARTIST...) and
// its text.
struct wav_tag {
    int type;
    std::string text;
};
using wav_tags = std::vector<wav_tag>;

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

// What became of an attempt to read a file as a sample.
struct wav_load {
    SAMPLE *sample = nullptr;  // the accepted sample, owned by the caller; null when refused.
                               //   Its values are heard: for the int16 form the values
                               //   themselves, else the 16-bit copy of `wide` (listening_copy)
    std::string why;           // refused: what the file is, e.g. "This file is 16-bit with 6
                               //   channels." or "Cannot read this file as sound:"
    std::string detail;        // refused: the second line, e.g. "Twirlix opens mono and stereo
                               //   sound files." or libsndfile's own reason
    std::string brief;         // refused: a few words for the status line, e.g. "6 channels"
    // Accepted: the frames the file's header promises, which may be more than the sample holds
    // (sample->len) when the file was cut short. For a WAV, WAVEX or RF64 file of uncompressed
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
    value_form form = form_int16;  // accepted: the precision the values are held at
    value_storage wide;     // accepted, form wider than 16 bits: the values, two per frame
};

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
    // Not ok: why the file is refused (sample null, why, detail and brief set).
    wav_load &refusal() { return refusal_; }

    struct open_file;

private:
    friend wav_source open_wav(const char *path);
    friend wav_load read_wav(wav_source &&source);
    std::unique_ptr<open_file> file_;
    wav_kind kind_;
    wav_load refusal_;
};

// Opens `path` (named open_wav and read_wav: Allegro itself has a load_wav) and reads its
// header. Accepts every container and encoding libsndfile reads (held_form), with one or two
// channels; anything else is refused here.
wav_source open_wav(const char *path);

// Reads the data of an open source block by block straight into the forms it is held in: a
// 16-bit form's values into the sample (8-bit, u-law, A-law and the ADPCM kinds widened exactly);
// a wider one's into `wide`, each block's 16-bit copy made into the sample while the block is in
// the cache. Nothing is dithered or clamped: 24-bit values are held as they are, 64-bit floats
// rounded to float, values beyond full scale kept. A mono file's value goes in both channels.
// The sample's values are unsigned (0x8000 is silence), interleaved left, right.
wav_load read_wav(wav_source &&source);

// open_wav and read_wav in one, for a caller that does not ask before converting: loads `path`
// if it is held as it is (stereo, 16 bits or wider), and refuses any other kind with what it is
// ("This file is 8-bit stereo.").
wav_load read_wav(const char *path);

struct save_plan;

// Writes `frames` frames held in `form` at `rate_hz` to `path`, as `plan` says (save_plan.h):
// `values` are the sample's unsigned 16-bit values for the int16 form, else the wide values, two
// per frame. What the encoding holds is written bit for bit (an int32 of 24 bits as 24-bit PCM,
// float as float); where the plan drops bits they are reached with TPDF dither from a fixed seed,
// values beyond full scale held at the extremes and counted in `clamped` (when given). The data
// go to a new file in the same folder that is renamed over `path` only when complete, so a
// failure leaves any existing file as it was. `tags` go in where the container has them (empty
// texts are left out; libsndfile adds its own name to a software tag that lacks it), and so does
// `meta` (write_file_meta). Returns an empty string on success, else the reason ("No space left
// on device", "too long for an AIFF file").
std::string save_sound(value_form form, const void *values, uint64_t frames, int rate_hz, const char *path,
                       const save_plan &plan, const wav_tags &tags = {}, const file_meta &meta = {},
                       uint64_t *clamped = nullptr);

// Writes the 16-bit stereo `snd` to `path` as a plain 16-bit PCM WAV at the sample's rate, as
// save_sound does. Returns an empty string on success, else the reason.
std::string save_wav(const SAMPLE *snd, const char *path, const wav_tags &tags = {});

// The console dump: for the first 100 frames (all, if fewer) one line "left        right",
// unsigned decimal, eight blanks between, each line flushed.
void dump_frames(std::FILE *out, const SAMPLE *snd);
