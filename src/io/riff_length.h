// SPDX-License-Identifier: GPL-3.0-or-later
// The length of a plain RIFF WAV's data where its header cannot say it. A RIFF's sizes are 32
// bits; a program that writes more than 4 GiB of data anyway leaves the data chunk's size at
// 0xFFFFFFFF or lets it wrap, and libsndfile 1.2.0 then reads only what the size says.
#pragma once
#include <cstdint>

// The data of the plain RIFF WAV open at `fd`, `length` bytes long, when they run past what the
// data chunk's size says: the file holds more bytes after the data's start than the size says,
// the size is 0xFFFFFFFF or the file is over 4 GiB, and no chunk follows where the size says the
// data end. Then `data_offset` is where the data begin and the bytes from there to the end of
// the file are given; else 0 (an RF64 or W64, whose sizes are 64 bits, gives 0 too).
uint64_t riff_data_past_size(int fd, uint64_t length, uint64_t &data_offset);
