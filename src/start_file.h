// The file named on the command line, loaded as the program starts.
#pragma once
#include <string>

struct app_state;

// The path the file selector keeps for `path`: absolute, so that the selector opens in the
// file's folder whatever folder the program was started in.
std::string selector_path(const std::string &path);

// Loads `path` into the freshly opened `app` as the load command does with a chosen file: the
// same loader, message box on a refusal, console dump, picture, fields, status line and title.
// The file selector then starts from the file's path.
void load_at_start(app_state &app, const std::string &path);
