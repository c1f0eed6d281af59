// SPDX-License-Identifier: GPL-3.0-or-later
// Tags as (kind, text) pairs, which the test framework compares and prints.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "wavfile.h"

inline std::vector<std::pair<int, std::string>> pairs(const wav_tags &tags)
{
    std::vector<std::pair<int, std::string>> out;
    for (const wav_tag &t : tags)
        out.emplace_back(t.type, t.text);
    return out;
}
