// SPDX-License-Identifier: GPL-3.0-or-later
// The chunks that keep a file's cue points with their labels where libsndfile 1.2.0 writes
// none of them: a WAV's labels (a LIST chunk of type "adtl", one "labl" in it for each labelled
// cue point, as other editors write and read them), an RF64's cue chunk and labels (libsndfile
// writes and reads no cue point there), and an AIFF's markers (a MARK chunk: libsndfile writes
// one, but counts the padding into each even name's length and breaks the file with a name of
// 254 bytes or more). A save appends them to the file libsndfile wrote, after its last chunk,
// and sets the container's size anew; every other byte stays as libsndfile wrote it. The
// loader reads an RF64's cue points back from its chunks.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "file_meta.h"

// The most bytes of a label: what libsndfile reads of a labl chunk or of an AIFF marker's name
// (a pstring's length is one byte).
constexpr std::size_t most_label_bytes = 255;

// A label as a file keeps it and the loader reads it back: valid UTF-8 (a text that is not is
// read as Windows-1252, as a tag is), control characters dropped, a tab or a line break made a
// space (a label is one line), at most most_label_bytes, cut before a character that would go
// past them. `changed` is set when it differs from `label`.
std::string fit_cue_label(const std::string &label, bool &changed);

// The cue points as a file of container `major` (libsndfile's SF_FORMAT_TYPEMASK part) keeps
// them: each label fitted, and in an AIFF each number one of 1 .. 32767 found once (a marker's
// number is a positive 16-bit one there), those that are not numbered anew past the highest.
// `labels_changed` counts the labels fit_cue_label changed.
std::vector<cue_marker> fit_cues(const std::vector<cue_marker> &cues, int major, std::size_t &labels_changed);

// The chunks a save appends to a file of container `major` for its fitted cue points: a WAV's
// LIST adtl chunk (none when no cue point has a label), an RF64's cue chunk and that LIST chunk,
// an AIFF's MARK chunk; nothing for another container or no cue point.
std::string appended_cue_chunks(int major, const std::vector<cue_marker> &cues);

// Each chunk alone, as appended_cue_chunks puts them together.
std::string label_list_chunk(const std::vector<cue_marker> &cues);
std::string riff_cue_chunk(const std::vector<cue_marker> &cues);
std::string aiff_mark_chunk(const std::vector<cue_marker> &cues);

// Appends `chunks` to the RIFF, RF64 or AIFF file open for reading and writing at `fd`, after a
// pad byte when the file's length is odd, and sets the container's size to the file's new
// length (a RIFF's or AIFF's in its header, an RF64's in its ds64 chunk). Returns 0, else an
// errno value: EINVAL for a file of none of these kinds, EFBIG when its size would not fit.
int append_chunks(int fd, const std::string &chunks);

// The cue points of the RIFF or RF64 file open at `fd`, read from its cue chunk, with the labels
// of its LIST adtl chunks; each one's chunk id, position and offset as the file holds them.
// Nothing for a file with no cue chunk, or one that cannot be read.
std::vector<cue_marker> read_riff_cues(int fd);
