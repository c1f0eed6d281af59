/*
 * Makes the given path absolute where it can, stores it in the app's filename buffer and hands
 * over to load_chosen.
 */
#include "start_file.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "commands.h"

std::string selector_path(const std::string &path)
{
    if (path.empty() || path[0] == '/')
        return path;
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved))
        return resolved;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

void load_at_start(app_state &app, const std::string &path)
{
    const std::string kept = selector_path(path);
    // An absolute path that would not fit with its terminating null gives way to the path as
    // given.
    const std::string &chosen = kept.size() < sizeof app.filename ? kept : path;
    std::snprintf(app.filename, sizeof app.filename, "%s", chosen.c_str());
    load_chosen(app);
}
