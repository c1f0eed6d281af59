// SPDX-License-Identifier: GPL-3.0-or-later
// The loader's guard against headers on which libsndfile 1.2.0 would not return: each of its
// refusals, reached through read_wav, in the words of a damaged header, while the repaired twin
// of each file, which differs only in the damage, is not taken for one.
#include "wav_messages.h"
#include "wavfile.h"

#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

namespace wavfix {
void PrintTo(const looping_header &c, std::ostream *os) { *os << c.name; }
} // namespace wavfix

namespace {

using namespace wavfix;

enum class load_outcome { damaged_header, refused_otherwise, loaded, never_returned };

std::ostream &operator<<(std::ostream &os, load_outcome o)
{
    const char *const names[] = {"refused as a damaged header", "refused otherwise", "loaded",
                                 "never returned"};
    return os << names[static_cast<int>(o)];
}

load_outcome outcome_of(const wav_load &got)
{
    if (got.sound)
        return load_outcome::loaded;
    const wav_load damaged = wav_messages::damaged_header();
    const bool as_damaged = got.why == damaged.why && got.detail == damaged.detail && got.brief == damaged.brief;
    return as_damaged ? load_outcome::damaged_header : load_outcome::refused_otherwise;
}

class LoopingHeader : public ::testing::TestWithParam<looping_header> {
protected:
    // What loading `content` comes to. The load runs in a child that is stopped after ten
    // seconds: one of these files let through to libsndfile would keep it going for ever.
    load_outcome load(const bytes &content)
    {
        const std::string path = folder.file("in.wav");
        write_file(path, content);
        const pid_t child = ::fork();
        if (child == 0) {
            ::alarm(10);
            const wav_load got = read_wav(path.c_str());
            const load_outcome o = outcome_of(got);
            ::_exit(static_cast<int>(o));
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "no child to load the file in";
            return load_outcome::refused_otherwise;
        }
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            return load_outcome::never_returned;
        EXPECT_TRUE(WIFEXITED(status)) << "the load ended with signal " << WTERMSIG(status);
        return static_cast<load_outcome>(WEXITSTATUS(status));
    }

    scratch_folder folder;
};

TEST_P(LoopingHeader, IsRefusedAsADamagedHeader)
{
    EXPECT_EQ(load(GetParam().damaged), load_outcome::damaged_header);
}

TEST_P(LoopingHeader, RepairedTwinIsNotTakenForOne)
{
    const load_outcome got = load(GetParam().repaired);
    EXPECT_NE(got, load_outcome::damaged_header);
    EXPECT_NE(got, load_outcome::never_returned);
}

INSTANTIATE_TEST_SUITE_P(Files, LoopingHeader, ::testing::ValuesIn(looping_headers()),
                         [](const auto &named) { return std::string(named.param.name); });

} // namespace
