// Reading and writing 16-bit stereo WAV files as the library's SAMPLE, through libsndfile.
#pragma once
#include <allegro.h>

#include <cstdio>
#include <string>
#include <vector>

// A text tag of a WAV file's header: libsndfile's string type (SF_STR_TITLE, SF_STR_ARTIST...)
// and its text.
struct wav_tag {
    int type;
    std::string text;
};
using wav_tags = std::vector<wav_tag>;

// What became of an attempt to read a file as a sample.
struct wav_load {
    SAMPLE *sample = nullptr;  // the accepted sample, owned by the caller; null when refused
    std::string why;           // refused: what the file is, e.g. "This file is 24-bit mono."
                               //   or "Cannot read this file as WAV:"
    std::string detail;        // refused: the second line, e.g. "Twirlix works on 16-bit stereo
                               //   WAV files." or libsndfile's own reason
    std::string brief;         // refused: a few words for the status line, e.g. "24-bit stereo"
    // Accepted: the frames the file's header promises, which may be more than the sample holds
    // (sample->len) when the file was cut short. It is the data size that the header declares
    // (for RF64, the one in its ds64 chunk) over the 4 bytes of a frame. Where the header leaves
    // the length open (a data size of 0xFFFFFFFF, as a writer streaming to a pipe leaves it, or
    // 0 in a file that was never closed), libsndfile counts the frames up to the end of the file,
    // and that count is given: such a file is never reported as cut short.
    uint64_t header_frames = 0;
    wav_tags tags;  // accepted: the text tags of the file's header
};

// Reads `path` (named read_wav: Allegro itself has a load_wav). Accepts 16-bit integer PCM with exactly two channels in any WAV form libsndfile
// reads; the sample's values are unsigned (0x8000 is silence), interleaved left, right.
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
