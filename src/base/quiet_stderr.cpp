// SPDX-License-Identifier: GPL-3.0-or-later
#include "quiet_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

quiet_stderr::quiet_stderr()
{
    // What the program itself wrote before goes out first, to where it was meant for.
    std::fflush(stderr);
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (saved_ < 0)
        return;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDERR_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
    if (null >= 0)
        ::close(null);
}

quiet_stderr::~quiet_stderr()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
}
