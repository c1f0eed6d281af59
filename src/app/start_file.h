// SPDX-License-Identifier: GPL-3.0-or-later
// The file named on the command line, loaded as the program starts.
#pragma once
#include <string>

// The path the file selector keeps for `path`: absolute, so that the selector opens in the
// file's folder whatever folder the program was started in.
std::string selector_path(const std::string &path);
