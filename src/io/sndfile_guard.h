// SPDX-License-Identifier: GPL-3.0-or-later
// Guards against libsndfile 1.2.0, which never returns from opening some damaged files.
//
// Everything in here exists only for those faults of the library. When a fixed libsndfile is
// required, this file and its .cpp go, and read_wav opens every file directly.
#pragma once
#include <cstdint>

enum class sndfile_hazard {
    none,            // libsndfile can be handed the file
    looping_list,    // a LIST chunk that libsndfile would read round and round
    looping_header,  // another header on which libsndfile would not return
};

// Looks at the regular file open as `fd`, `size` bytes long, before libsndfile opens it, and
// tells whether libsndfile would return from opening it. Takes no account of time: what it
// reads is bounded by the file's size, however slow the medium.
sndfile_hazard find_sndfile_hazard(int fd, uint64_t size);

// Whether the regular file open as `fd`, `size` bytes long, begins as libsndfile finds an MPEG
// audio stream: with an ID3 tag or a frame's sync. libsndfile 1.2.0 says of such a stream that
// its decoder cannot begin on that the file "does not exist or is not a regular file", which
// read_wav, knowing the file is one, says in words of its own.
bool begins_as_mpeg(int fd, uint64_t size);
