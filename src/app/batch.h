// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode: one twist of one file, from the command line, without a window.
#pragma once
#include <cstdint>
#include <string>

#include "cli.h"
#include "frames.h"

// The frames a batch twist covers in a sample of `len_frames` at `rate_hz`: floor(from * rate)
// to floor(to * rate), each clamped to the sample and made even as the dialog's range is.
frame_range batch_range(const exact_seconds &from, const exact_seconds &to, int rate_hz, uint32_t len_frames);

struct batch_outcome {
    int status = 0;    // the program's exit status: 0 done, 1 a file or range that cannot be used
    std::string line;  // done: the line for standard output (standard error when the sound went
                       //   there); else the one for standard error
};

// The frames a batch reads, twists and writes at a time: 4 MiB of the wider forms' values, two
// blocks of them in memory (one read while the other is twisted and written).
constexpr uint32_t batch_block_frames = uint32_t{1} << 19;

// Reads opt.in (any file the window opens; a mono one is made stereo) as the window does, twists
// its frames at the file's own precision with the document's twist, as the dialog would, and
// saves the result with the document's save, with the input's tags, bext chunk and cue points,
// to opt.out, which is replaced only when the whole file is written. The output's container
// comes from its extension and its encoding from the precision, as a save under a new name
// (save_plan.h); opt.out naming the input file itself saves it as it came. The line says "(mono,
// made stereo)" after the input of a mono file, the save plan's note after the output where it
// has one ("(24-bit, dithered from float)"), the values the twist clipped, and the values the
// save clipped where there are any ("0 values clipped by the twist, 14230 values clipped on
// saving").
//
// The sound is never in memory whole: it is read, twisted and written `block_frames` frames at a
// time (wav_reader, twist_stretch, sound_file_writer), the next block read while one is written:
// the same file, bit for bit, and the same line as a document loaded whole, twisted and saved
// would give. Keep under full scale first reads the input up to the range's end for its gain
// (twist_plan_search), then reads it again. Where the input gives other frames than its header
// promised (a compressed file cut short), it is gone through again for the frames it gave.
//
// opt.in "-" reads the whole of standard input into an unnamed temporary file (stream_files.h)
// and reads that, so every file that loads loads from a pipe too. opt.out "-" saves into a
// private temporary folder as "sound.wav", or "sound." and opt.type, whose extension chooses the
// container as above, and sends that file to standard output, the folder removed: the header of
// most containers is written last, over its start, which a pipe cannot take. Nothing else is
// written there. The lines call them "standard input" and "standard output".
batch_outcome run_batch(const batch_options &opt, uint32_t block_frames = batch_block_frames);
