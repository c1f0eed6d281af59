// Reading and writing WAV files as the library's SAMPLE, through libsndfile. The program works
// on 16-bit stereo; other WAV files with one or two channels are converted to that form.
#pragma once
#include <allegro.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "sound_data.h"

// Owns a library sample (from read_wav or create_sample): destroy_sample frees it.
struct sample_deleter {
    void operator()(SAMPLE *snd) const { destroy_sample(snd); }
};
using sample_ptr = std::unique_ptr<SAMPLE, sample_deleter>;

// A text tag of a WAV file's header: libsndfile's string type (SF_STR_TITLE, SF_STR_ARTIST...)
// and its text.
struct wav_tag {
    int type;
    std::string text;
};
using wav_tags = std::vector<wav_tag>;

// How a file's values become the program's 16-bit stereo values.
enum class wav_conversion {
    none,    // 16-bit stereo: read as it is
    exact,   // 16 bits or fewer (8-bit, u-law, A-law, ADPCM, GSM, 16-bit mono): widened exactly
    dither,  // more than 16 bits (24- and 32-bit, float): TPDF dither to 16 bits
};

// What a WAV file holds, as its header says.
struct wav_kind {
    int subformat = 0;  // libsndfile's encoding, e.g. SF_FORMAT_PCM_24
    int channels = 0;   // 1 or 2
    int rate = 0;       // frames a second
    wav_conversion conversion = wav_conversion::none;

    bool converted() const { return conversion != wav_conversion::none; }
};

// What became of an attempt to read a file as a sample.
struct wav_load {
    SAMPLE *sample = nullptr;  // the accepted sample, owned by the caller; null when refused
    std::string why;           // refused: what the file is, e.g. "This file is 16-bit with 6
                               //   channels." or "Cannot read this file as WAV:"
    std::string detail;        // refused: the second line, e.g. "Twirlix opens mono and stereo
                               //   WAV files." or libsndfile's own reason
    std::string brief;         // refused: a few words for the status line, e.g. "6 channels"
    // Accepted: the frames the file's header promises, which may be more than the sample holds
    // (sample->len) when the file was cut short. It is the data size that the header declares
    // (for RF64, the one in its ds64 chunk) over the bytes of a frame; for a compressed encoding
    // (ADPCM, GSM), libsndfile's count from the header. Where the header leaves the length open
    // (a data size of 0xFFFFFFFF, as a writer streaming to a pipe leaves it, or 0 in a file that
    // was never closed), libsndfile counts the frames up to the end of the file, and that count
    // is given: such a file is never reported as cut short.
    uint64_t header_frames = 0;
    wav_tags tags;  // accepted: the text tags of the file's header
    wav_kind kind;          // accepted: what the file was
    uint64_t clamped = 0;   // accepted: float values beyond full scale (or not numbers), clamped
    value_form form = form_int16;  // accepted: the precision the values are held at
    value_storage wide;     // accepted, form wider than 16 bits: the values (sample holds the
                            //   16-bit copy that is heard)
};

// A WAV file opened and its header read: what it is, before any of its data is read. The file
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
// header. Accepts every encoding of the WAV forms (WAV, WAVEX, RF64) that libsndfile reads and
// that converts to 16 bits, with one or two channels; anything else is refused here.
wav_source open_wav(const char *path);

// Reads the data of an open source block by block straight into the sample, converting as its
// kind says: 8-bit, u-law, A-law and the ADPCM kinds widened exactly; more than 16 bits reduced
// with TPDF dither of +-1 LSB from a fixed seed, so that a file always converts the same way;
// float values beyond full scale set to the extreme and counted; a mono file's value put in
// both channels. The sample's values are unsigned (0x8000 is silence), interleaved left, right.
wav_load read_wav(wav_source &&source);

// open_wav and read_wav in one, for a caller that does not ask before converting: loads `path`
// if it is 16-bit stereo, and refuses any other kind with what it is ("This file is 24-bit
// stereo.").
wav_load read_wav(const char *path);

// Writes `snd` to `path` as a plain 16-bit PCM stereo WAV at the sample's rate. The data goes to
// a new file in the same folder that is renamed over `path` only when complete, so a failure
// leaves any existing file as it was. `tags` go into the file through libsndfile's string
// interface (empty texts are left out; libsndfile adds its own name to a software tag that lacks
// it). Returns an empty string on success, else the reason.
std::string save_wav(const SAMPLE *snd, const char *path, const wav_tags &tags = {});

// The console dump: for the first 100 frames (all, if fewer) one line "left        right",
// unsigned decimal, eight blanks between, each line flushed.
void dump_frames(std::FILE *out, const SAMPLE *snd);
