// Replacing a file whole: the new content is written to a temporary file in the same folder,
// which is made durable and then renamed over the target, so that a failure at any point
// leaves any existing file as it was.
#pragma once
#include <string>

class file_replacement {
public:
    file_replacement() = default;
    file_replacement(const file_replacement &) = delete;
    file_replacement &operator=(const file_replacement &) = delete;
    // Removes the temporary file unless commit() renamed it over the target.
    ~file_replacement();

    // Makes the temporary file that is to replace `path` (the file a symbolic link points to,
    // not the link). An overwritten file's permissions and, where allowed, owner carry over;
    // a new file gets the usual permissions. Returns 0, else the reason as an errno value.
    int begin(const char *path);

    // The temporary file, open for writing, once begin() has succeeded.
    int fd() const { return fd_; }

    // Makes the written data durable, closes the temporary file and renames it over the target,
    // then makes the rename durable too. Returns 0, else the reason as begin().
    int commit();

private:
    std::string target_;
    std::string folder_;
    std::string temp_path_;
    int fd_ = -1;
    bool renamed_ = false;
};
