// SPDX-License-Identifier: GPL-3.0-or-later
// Standard error kept quiet around a library's calls: what is written meanwhile is dropped, the
// program's own lines before and after come through, in nested scopes too, and a standard error
// that is not open stays so.
#include "quiet_stderr.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace wavfix;

namespace {

// Writes `text` to descriptor 2 both ways a library may: through stdio and straight.
void say(const std::string &text)
{
    std::fprintf(stderr, "%s", text.c_str());
    ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Runs `lines` with descriptor 2 going to a file, and gives what came there.
template <typename Lines>
std::string stderr_of(const scratch_folder &folder, const Lines &lines)
{
    const std::string path = folder.file("stderr.txt");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    lines();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    const bytes got = read_file(path);
    return std::string(got.begin(), got.end());
}

TEST(QuietStderr, DropsWhatIsWrittenWhileItLivesAndNothingElse)
{
    scratch_folder folder;
    const struct {
        const char *what;
        void (*lines)();
        const char *expected;
    } cases[] = {
        {"one scope",
         [] {
             say("before\n");
             {
                 const quiet_stderr quiet;
                 say("dropped\n");
             }
             say("after\n");
         },
         "before\nbefore\nafter\nafter\n"},
        {"one within another",
         [] {
             const quiet_stderr outer;
             say("dropped\n");
             {
                 const quiet_stderr inner;
                 say("dropped too\n");
             }
             say("still dropped\n");
         },
         ""},
        {"one after another",
         [] {
             { const quiet_stderr first; say("dropped\n"); }
             say("between\n");
             { const quiet_stderr second; say("dropped\n"); }
             say("end\n");
         },
         "between\nbetween\nend\nend\n"},
        {"a line without its newline yet, written before",
         [] {
             std::fputs("held ", stderr);
             const quiet_stderr quiet;
             say("dropped\n");
         },
         "held "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(stderr_of(folder, c.lines), c.expected) << c.what;
}

TEST(QuietStderr, AStandardErrorNotOpenStaysClosed)
{
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDERR_FILENO);
    bool open_within = false, open_after = false;
    {
        const quiet_stderr quiet;
        open_within = ::fcntl(STDERR_FILENO, F_GETFD) >= 0;
    }
    open_after = ::fcntl(STDERR_FILENO, F_GETFD) >= 0;
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_FALSE(open_within);
    EXPECT_FALSE(open_after);
}

}  // namespace
