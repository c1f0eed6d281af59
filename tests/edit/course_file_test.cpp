// SPDX-License-Identifier: GPL-3.0-or-later
// The course file: the points written come back bit for bit, through the text and through a
// real file; a bad file is refused with its line at fault, and exactly what --course refuses
// is refused; the file is read only when regular and not too long, and written only to a
// regular file of the user's own.
#include "course_file.h"

#include "path_name.h"
#include "wav_fixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

twist_course course_of(const std::vector<course_point> &points)
{
    twist_course course;
    for (const course_point &p : points)
        course.points[course.count++] = p;
    return course;
}

// A course of the most points, its progress and degrees awkward decimals (thirds, sevenths,
// tiny and huge values of both signs).
twist_course full_course()
{
    twist_course course;
    course.count = course_points_max;
    for (int k = 0; k < course_points_max; ++k) {
        const double progress = k == course_points_max - 1 ? 1.0 : k / 31.0;
        const double degrees = std::pow(-1.0, k) * std::pow(7.0, k % 9) / 3.0 + (k % 5 == 0 ? 1e-300 : 0.0);
        course.points[k] = {progress, degrees};
    }
    return course;
}

// Whether the two courses hold the same numbers bit for bit (-0 told apart from 0).
bool same_bits(const twist_course &a, const twist_course &b)
{
    if (a.count != b.count)
        return false;
    for (int k = 0; k < a.count; ++k)
        if (std::memcmp(&a.points[k], &b.points[k], sizeof a.points[k]) != 0)
            return false;
    return true;
}

// The text of a file with the first line and these lines after it.
std::string file_of(const std::string &lines)
{
    return std::string(course_file_first_line) + "\n" + lines;
}

}  // namespace

TEST(CourseFile, WrittenPointsComeBackBitForBit)
{
    const struct {
        const char *name;
        twist_course course;
    } cases[] = {
        {"two points", course_of({{0, 0}, {1, 360}})},
        {"the untouched course of eight rotations", course_points(twist_course{}, 8)},
        {"negative zeros", course_of({{-0.0, -0.0}, {0.5, -0.0}, {1, 0}})},
        {"awkward decimals", course_of({{0, -0.1}, {1.0 / 3.0, 1e3}, {2.0 / 3.0, -1234.5678901234567}, {1, 7}})},
        {"tiny and huge", course_of({{0, 4.9e-324}, {1e-300, -1.7976931348623157e308}, {0.9999999999999999, 1e-310}, {1, -5e-324}})},
        {"the most points", full_course()},
    };
    const scratch_folder dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(course_valid(c.course));
        const std::string text = course_file_text(c.course);
        EXPECT_EQ(text.rfind(std::string(course_file_first_line) + "\n", 0), 0u) << text;
        const course_read from_text = read_course_text(text, "course.txt");
        EXPECT_EQ(from_text.why, "");
        EXPECT_TRUE(same_bits(from_text.course, c.course)) << text;

        const std::string path = dir.file("course.txt");
        ASSERT_EQ(write_course_file(path, c.course), "");
        EXPECT_EQ(read_file(path), bytes(text.begin(), text.end()));
        const course_read from_file = read_course_file(path);
        EXPECT_EQ(from_file.why, "");
        EXPECT_TRUE(same_bits(from_file.course, c.course)) << text;
    }
}

// Each number in the fewest digits that give it back, so that a person reads 0.1, not
// 0.10000000000000001; and a file written by hand, with comments, blanks, tabs and CRLF ends,
// reads as its numbers say.
TEST(CourseFile, ReadsAsAPersonWritesIt)
{
    EXPECT_EQ(course_file_text(course_of({{0, 0}, {0.1, -45.5}, {1, 1e300}})),
              file_of("# progress (0 to 1) and degrees (positive to the left), one point a line\n"
                      "0 0\n0.1 -45.5\n1 1e+300\n"));
    const std::string by_hand = std::string(course_file_first_line) + "  \r\n"
                                "\n"
                                "# a slow start\n"
                                "  0\t0   # the beginning\r\n"
                                "0.25 90\n"
                                "\t\n"
                                "0.5 -45.5e0\n"
                                "1 360";  // no newline at the end
    const course_read read = read_course_text(by_hand, "by hand.txt");
    EXPECT_EQ(read.why, "");
    EXPECT_TRUE(same_bits(read.course, course_of({{0, 0}, {0.25, 90}, {0.5, -45.5}, {1, 360}})));
}

// Whole degrees are written whole, however few digits they need: a half turn is 180, not
// 1.8e+02; the numbers too small or too large to write whole keep their exponent.
TEST(CourseFile, WholeNumbersAreWrittenWhole)
{
    const struct {
        double degrees;
        const char *text;
    } cases[] = {
        {180, "180"},         {-180, "-180"},     {360, "360"},           {100, "100"},
        {2880, "2880"},       {-1000, "-1000"},   {90, "90"},             {7, "7"},
        {123456789012, "123456789012"},           {1e16, "10000000000000000"}, {1e17, "1e+17"},
        {-2e20, "-2e+20"},    {1e-5, "1e-05"},    {180.5, "180.5"},       {0.5, "0.5"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const twist_course course = course_of({{0, 0}, {0.5, c.degrees}, {1, 0}});
        const std::string text = course_file_text(course);
        EXPECT_EQ(text, file_of("# progress (0 to 1) and degrees (positive to the left), one point a line\n"
                                "0 0\n0.5 " + std::string(c.text) + "\n1 0\n"));
        const course_read back = read_course_text(text, "course.txt");
        EXPECT_EQ(back.why, "");
        EXPECT_TRUE(same_bits(back.course, course));
    }
}

TEST(CourseFile, ABadFileIsRefusedWithTheLineAtFault)
{
    std::string thirty_three;
    for (int k = 0; k <= course_points_max; ++k)
        thirty_three += std::to_string(k / 32.0) + " 0\n";
    const struct {
        const char *name;
        std::string text;
        int line;
        const char *says;
    } cases[] = {
        {"empty", "", 1, "its first line is not \"# twirlix course\""},
        {"no first line", "0 0\n1 360\n", 1, "no course file"},
        {"another first line", "# twirlix courses\n0 0\n1 360\n", 1, "no course file"},
        {"no points", file_of("# nothing yet\n\n"), 3, "no points: a course has 2 to 32 points"},
        {"one point", file_of("0 0\n"), 2, "one point only"},
        {"one number", file_of("0 0\n0.5\n1 360\n"), 3, "a point is two numbers, its progress and its degrees, not 1"},
        {"three numbers", file_of("0 0 0\n1 360\n"), 2, "not 3"},
        {"a colon as --course writes", file_of("0:0\n1:360\n"), 2, "not 1"},
        {"a word", file_of("0 0\n0.5 ninety\n1 360\n"), 3, "\"ninety\" is not a number"},
        {"a comma for the point", file_of("0 0\n0,5 90\n1 360\n"), 3, "\"0,5\" is not a number"},
        {"a NUL byte", file_of("0 0\n0.5 9") + std::string(1, '\0') + "0\n1 360\n", 3, "\"9\\x000\" is not a number"},
        {"not a number", file_of("0 0\n0.5 nan\n1 360\n"), 3, "\"nan\" is not a finite number"},
        {"infinite", file_of("0 0\n0.5 -inf\n1 360\n"), 3, "\"-inf\" is not a finite number"},
        {"too large to hold", file_of("0 0\n0.5 1e999\n1 360\n"), 3, "\"1e999\" is not a finite number"},
        {"not from 0", file_of("# late\n0.1 0\n1 360\n"), 3, "the first point's progress is 0.1: a course starts at 0"},
        {"progress past 1", file_of("0 0\n1.5 90\n1 360\n"), 3, "progress 1.5 lies outside 0 to 1"},
        {"progress below 0", file_of("0 0\n-0.5 90\n1 360\n"), 3, "progress -0.5 lies outside 0 to 1"},
        {"falling", file_of("0 0\n0.6 1\n\n0.5 2\n1 3\n"), 5, "progress 0.5 does not rise past the point before it (0.6)"},
        {"the same progress twice", file_of("0 0\n0.5 1\n0.50 2\n1 3\n"), 4, "progress 0.50 does not rise"},
        {"a point after the end", file_of("0 0\n1 360\n1 0\n"), 4, "progress 1 does not rise past the point before it (1)"},
        {"not to 1", file_of("0 0\n0.9 360\n# the end\n"), 3, "the last point's progress is 0.9: a course ends at 1"},
        {"too many points", file_of(thirty_three), 34, "a point past the 32 a course holds at most"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const course_read read = read_course_text(c.text, "course.txt");
        const std::string at = "course.txt line " + std::to_string(c.line) + ": ";
        EXPECT_EQ(read.why.rfind(at, 0), 0u) << read.why;
        EXPECT_NE(read.why.find(c.says), std::string::npos) << read.why;
        EXPECT_EQ(read.course.count, 0);
    }
}

// A file takes exactly the courses that --course takes, point for point.
TEST(CourseFile, RefusesWhatTheCommandLineRefuses)
{
    const char *const courses[] = {
        "0:0,1:180", "0:0,0.25:90,0.5:-45,1:360", "-0:5,1:-5", "0:0,0.5:1,0.5:2,1:3", "0:0,0.7:1,0.6:2,1:3",
        "0.1:0,1:180", "0:0,0.9:180", "0:0", "0:0,1:inf", "0:nan,1:0", "0:0,1e-320:1,1:2", "0:0,1.5:1,1:2",
        "0:0,-0.5:1,1:2", "0:0,1:1,1.5:2", "0x0:0x10,0x1p-1:3,1:0",
    };
    for (const char *points : courses) {
        SCOPED_TRACE(points);
        std::string lines;
        for (const char *at = points; *at; ++at)
            lines += *at == ':' ? ' ' : (*at == ',' ? '\n' : *at);
        twist_course given;
        const bool taken = parse_course(points, given);
        const course_read read = read_course_text(file_of(lines + "\n"), "course.txt");
        EXPECT_EQ(read.why.empty(), taken) << read.why;
        if (taken) {
            EXPECT_TRUE(same_bits(read.course, given));
        }
    }
    std::string most, more;
    for (int k = 0; k <= course_points_max; ++k) {
        const std::string point = (k == course_points_max - 1 ? std::string("1") : std::to_string(k / 40.0)) + " 0\n";
        if (k < course_points_max)
            most += point;
        more += k == course_points_max ? "1.5 0\n" : point;
    }
    EXPECT_EQ(read_course_text(file_of(most), "course.txt").why, "") << "the most points";
    EXPECT_NE(read_course_text(file_of(more), "course.txt").why, "") << "one more";
}

// Whatever the bytes, a read either refuses them at one of their lines or gives a valid course,
// which written and read again comes back bit for bit: thousands of files made from a good one by
// changing, adding and dropping bytes.
TEST(CourseFile, AnyBytesAreRefusedAtALineOrGiveAValidCourse)
{
    const std::string good = file_of("# a comment\n0 0\n0.25 90.5\n\n0.5 -45e1 # half\n0.75\t1e-3\n1 360\n");
    const char bytes_tried[] = "0123456789.-+e# \t\n\r:xn";
    std::mt19937 random(20270104);
    int refused = 0, taken = 0;
    for (int trial = 0; trial < 5000; ++trial) {
        std::string text = good;
        for (int change = 1 + trial % 4; change > 0; --change) {
            const std::size_t at = random() % text.size();
            const char byte = trial % 7 == 0 ? static_cast<char>(random() % 256) : bytes_tried[random() % (sizeof bytes_tried - 1)];
            switch (random() % 3) {
            case 0: text[at] = byte; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
            default: text.erase(at, 1); break;
            }
        }
        SCOPED_TRACE(escaped_name(text));
        const course_read read = read_course_text(text, "c.txt");
        if (!read.why.empty()) {
            ++refused;
            std::size_t lines = 1;
            for (std::size_t at = 0; at + 1 < text.size(); ++at)
                lines += text[at] == '\n';
            ASSERT_EQ(read.why.rfind("c.txt line ", 0), 0u) << read.why;
            const int line = std::atoi(read.why.c_str() + std::strlen("c.txt line "));
            EXPECT_GE(line, 1) << read.why;
            EXPECT_LE(static_cast<std::size_t>(line), lines) << read.why;
            EXPECT_EQ(read.course.count, 0);
            continue;
        }
        ++taken;
        ASSERT_TRUE(course_valid(read.course));
        ASSERT_GE(read.course.count, 2);
        const course_read again = read_course_text(course_file_text(read.course), "c.txt");
        EXPECT_EQ(again.why, "");
        EXPECT_TRUE(same_bits(again.course, read.course));
    }
    EXPECT_GT(refused, 500) << "the changes make bad files";
    EXPECT_GT(taken, 500) << "and good ones";
}

// Only a regular file is read, and only a short one: a FIFO does not hold the reader up.
TEST(CourseFile, ReadsOnlyAShortRegularFile)
{
    const scratch_folder dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string longest = file_of("0 0\n1 360\n");
    std::string too_long = longest + std::string(course_file_most_bytes - longest.size() + 1, '#');
    write_file(dir.file("longest.txt"), bytes(too_long.begin(), too_long.end() - 1));
    write_file(dir.file("too long.txt"), bytes(too_long.begin(), too_long.end()));
    const struct {
        std::string path;
        const char *why;
    } cases[] = {
        {dir.file("fifo"), "fifo: not a regular file"},
        {dir.path(), ": not a regular file"},
        {dir.file("gone.txt"), "gone.txt: No such file or directory"},
        {dir.file("too long.txt"), "too long.txt: longer than 64 KiB: no course file"},
        {dir.file("longest.txt"), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const course_read read = read_course_file(c.path);
        if (*c.why == '\0')
            EXPECT_EQ(read.why, "");
        else
            EXPECT_NE(read.why.find(c.why), std::string::npos) << read.why;
    }
}

// Written only to a regular file of the user's own, never through a link, nor onto a device
// or a FIFO; what was there stays.
TEST(CourseFile, WrittenOnlyToAFileOfTheUsersOwn)
{
    const scratch_folder dir;
    const twist_course course = course_of({{0, 0}, {1, 90}});
    const std::string notes = dir.file("notes.txt");
    write_file(notes, {'n', 'o', 't', 'e', 's'});
    ASSERT_EQ(::symlink(notes.c_str(), dir.file("link.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        const char *why;
    } cases[] = {
        {dir.file("link.txt"), "link.txt: a link, not a file of its own"},
        {dir.file("fifo"), "fifo: not a regular file"},
        {"/dev/null", "null: "},
        {dir.file("no folder/course.txt"), "course.txt: No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_NE(write_course_file(c.path, course).find(c.why), std::string::npos);
    }
    EXPECT_EQ(read_file(notes), bytes({'n', 'o', 't', 'e', 's'}));
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(list_folder(dir.path()).size(), 3u) << "no file left beside them";

    // The user's own file is replaced whole.
    EXPECT_EQ(write_course_file(notes, course), "");
    EXPECT_TRUE(same_bits(read_course_file(notes).course, course));
    if (::geteuid() != 0)
        return;  // only root can give a file to another user
    ASSERT_EQ(::chown(notes.c_str(), 65534, 65534), 0);
    EXPECT_EQ(write_course_file(notes, course_of({{0, 0}, {1, -90}})), "notes.txt: another user's file");
    EXPECT_TRUE(same_bits(read_course_file(notes).course, course));
}
