// The name a path ends in, as the user knows the file by.
#pragma once
#include <string>

// The last part of `path`, trailing '/'s dropped first: "song.wav" of "/music/song.wav" and of
// "song.wav", "album" of "/music/album/". The root stays "/", and an empty path stays empty.
inline std::string last_path_part(const std::string &path)
{
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string::npos)
        return path.empty() ? path : "/";
    const std::size_t slash = path.find_last_of('/', last);
    const std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(first, last + 1 - first);
}
