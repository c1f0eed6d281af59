// SPDX-License-Identifier: GPL-3.0-or-later
// The words the loader and the saver give the user: each refusal of read_wav, in the alert's
// two lines and the status line's few words, and the reasons of save_sound.
#pragma once
#include "save_report.h"
#include "wav_load.h"

#include <string>

namespace wav_messages {

// One line for the alert box: whitespace runs become one blank, and a text that is too long is
// cut at a word boundary and ends with "...".
std::string fit_line(const char *text);

// libsndfile's words for a failure as one short line: its "System error : <strerror>." keeps
// the system's part, "Error : <what>." the rest, and its talk of SF_INFO becomes "its header is incomplete or invalid".
std::string sndfile_reason(const char *text);

// How the values are coded, in the words a user knows: "8-bit", "24-bit", "32-bit float"...
std::string encoding_name(int subformat);
std::string channels_name(int channels);
// libsndfile's name of a container, e.g. "AIFF" from "AIFF (Apple/SGI)".
std::string container_name(int major);

// The refusals of read_wav.
wav_load no_file_chosen();
wav_load cannot_open(int err);  // open(2) or fstat(2) failed with `err`
wav_load a_folder();
wav_load not_a_regular_file();
wav_load empty_file();
wav_load damaged_list();    // a LIST chunk on which libsndfile would never return
wav_load damaged_header();  // a header on which libsndfile would never return
wav_load unreadable(const char *sndfile_text);  // libsndfile's own reason
wav_load unreadable_mpeg();  // an MPEG stream (MP3) its decoder cannot begin on
wav_load needs_converting(const wav_kind &kind);  // where no conversion was asked for
wav_load too_many_channels(int subformat, int channels);  // more than 2
wav_load not_convertible(int subformat, int channels);    // an encoding the program does not hold
wav_load no_sample_rate();
wav_load too_long();
// The plain WAV `name` holds more than 4 GiB of data, past what its header's sizes can say, in an
// encoding that cannot be read past them: RF64 or W64 can say its length.
wav_load wav_past_its_sizes(const std::string &name);
wav_load out_of_memory();
// Another program changed the file `name` (as the user knows it) while it was read: "song.wav
// changed while it was read:" and "load it again", a long name cut in the middle so that the
// line fits the alert.
wav_load changed_while_read(const std::string &name);

// What a file is, for the question before converting it and the status line after:
// "24-bit stereo" and "24-bit" (a stereo file) or "24-bit mono".
std::string kind_name(const wav_kind &kind);
std::string converted_from(const wav_kind &kind);
// What a file that is converted becomes: "16 bits" (a narrower stereo encoding), "stereo" (mono
// of 16 bits or more) or "16-bit stereo" (narrower mono).
std::string converted_to(const wav_kind &kind);
// The question's two lines: "voice.wav is 16-bit mono, 22050 Hz." (a long name shortened so
// that the line fits) and "Twirlix works in stereo: convert it?" (or "in 16 bits", or "in
// 16-bit stereo", as converted_to says).
std::string convert_what(const std::string &name, const wav_kind &kind);
std::string convert_question(const wav_kind &kind);
// The status line after a converted load: "Converted song.wav from 24-bit, 48000 Hz: 12 values
// clipped".
std::string converted(const std::string &name, const wav_kind &kind, uint64_t clamped);

// What a twist clipped, as its status line ends: "1 value clipped", "12 values clipped".
std::string clipped_values_text(uint64_t count);
// A gain in dB with two decimals: "-2.95 dB", "0.00 dB" (a gain of 1), "-inf dB" (0).
std::string gain_text(float gain);
// A level as a fraction of full scale, in dB with one decimal and its sign above 0 dB, as the
// stereo field gives peaks: "+1.3 dB", "-0.4 dB", "0.0 dB", "-inf dB".
std::string level_text(double level);
// What a twist would do, for the status line: "433 values would clip, peak +2.1 dB"; with
// "keep under full scale", its gain first: "gain -2.10 dB, no value would clip, peak 0.0 dB".
std::string forecast_text(uint64_t clipped, double peak, bool fit, float gain);
// What a save that drops bits held at the extremes, in the same word as a twist's clips but
// told apart from them: "1 value clipped on saving", "12 values clipped on saving".
std::string clipped_on_saving_text(uint64_t count);

// A float file's values that are not numbers, as its load's status line names them: "1 value not
// a number", "2 values not numbers, 1 infinite value"; empty for none.
std::string non_numbers_text(const non_numbers &odd);
// What a save did on the way besides clamping, for the end of its status line, each part after
// the other with ", " between: "2 values not numbers written as 0", "1 infinite value written at
// full scale", "the title and comment were converted to UTF-8", "control characters were dropped
// from the comment", "characters its file cannot hold were replaced in the title", "the genre
// was left out"; empty for nothing.
std::string save_notes_text(const save_report &report);

// The status line holds this many characters of the 8-pixel font across the 800-pixel window,
// after its left margin of 10 pixels.
constexpr std::size_t status_chars = 98;

// `text`, a status line that names the file `name`, as the line can show it: when the text holds
// more than status_chars characters, the name within it is cut in the middle ("start...end.wav")
// as far as needed, down to its first and last 8 characters.
std::string fit_status(const std::string &text, const std::string &name);

// The status line's note when a new undo step made room for itself: "The oldest undo step was
// dropped to keep memory in bounds", or "The 2 oldest undo steps were dropped ...".
std::string undo_dropped_text(uint64_t steps);

// A message box is as wide as its longest line and 32 pixels more; within the 800-pixel window,
// with 16 pixels to spare, a line holds this many characters of the 8-pixel font.
constexpr std::size_t box_line_chars = (800 - 16 - 32) / 8;

// The question before a save replaces the file the sound was loaded from (or last saved to)
// when another program has changed it since: "song.wav changed on disk since it was loaded:
// replace it?", a long name cut in the middle, as fit_status cuts it, so that the line fits a
// message box.
std::string changed_on_disk_question(const std::string &name);
// `text`, a line of a message box that names the file `name`, as the box can show it within the
// window: the name cut in the middle as fit_status cuts it.
std::string fit_box_line(const std::string &text, const std::string &name);

// The reasons of save_sound, e.g. "No such file or directory": the caller says what could not be
// done ("Cannot save the sample:").
std::string cannot_save(const std::string &reason);
// The rates Opus takes, for a save at another: "Opus only supports sample rates of 8000, 12000,
// 16000, 24000 or 48000 Hz".
std::string opus_rates();
std::string cannot_save_errno(int err);

// What a file opened without a question was, for the status line: "24-bit WAV", "16-bit FLAC",
// "32-bit float AIFF"; a lossy encoding by its own name ("MP3", "Ogg Vorbis", "Opus"). Empty for
// a 16-bit stereo WAV, the program's first kind of file.
std::string opened_kind(const wav_kind &kind);

} // namespace wav_messages
