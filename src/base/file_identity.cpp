#include "file_identity.h"

#include <sys/stat.h>

file_identity identity_of(const std::string &path)
{
    struct stat st {};
    file_identity id;
    if (::stat(path.c_str(), &st) != 0)
        return id;
    id.exists = true;
    id.size_bytes = static_cast<uint64_t>(st.st_size);
    id.modified_s = static_cast<int64_t>(st.st_mtim.tv_sec);
    id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
    return id;
}

bool changed_since(const file_identity &then, const file_identity &now)
{
    return then.exists && now.exists && now != then;
}
