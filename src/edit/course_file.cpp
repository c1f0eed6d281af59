// SPDX-License-Identifier: GPL-3.0-or-later
// The course file: its text from the points and the points from its text, and the file read and
// written whole.
#include "course_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "file_replace.h"
#include "path_name.h"
#include "read_fully.h"

namespace {

// The fewest significant digits (17 always do) whose decimal reads back to `value` bit for bit:
// "0.25", "0.1", "-0", not "0.10000000000000001". A whole number below 10^17 that those digits
// would write with an exponent (180 in two: "1.8e+02") is written whole, as a person writes it.
std::string exact_decimal(double value)
{
    char text[40];
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        const double back = std::strtod(text, nullptr);
        if (std::memcmp(&back, &value, sizeof value) == 0)
            break;
    }
    if (std::strchr(text, 'e') && std::fabs(value) >= 1 && std::fabs(value) < 1e17)
        std::snprintf(text, sizeof text, "%.0f", value);
    return text;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The words of a line before its comment, split at blanks.
std::vector<std::string> words_of(const std::string &line)
{
    std::vector<std::string> words;
    const std::string before = line.substr(0, line.find('#'));
    std::size_t at = 0;
    while (at < before.size()) {
        while (at < before.size() && is_blank(before[at]))
            ++at;
        std::size_t end = at;
        while (end < before.size() && !is_blank(before[end]))
            ++end;
        if (end > at)
            words.push_back(before.substr(at, end - at));
        at = end;
    }
    return words;
}

// `text` cut at its newlines: its lines, without a last empty one after a closing newline.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t newline = text.find('\n', at);
        const std::size_t end = newline == std::string::npos ? text.size() : newline;
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// A word as a message quotes it: on one line, and no longer than a status line has room for.
std::string quoted(const std::string &word)
{
    constexpr std::size_t most_chars = 24;
    const std::string shown = escaped_name(word);
    return "\"" + (shown.size() > most_chars ? shown.substr(0, most_chars) + "..." : shown) + "\"";
}

// Reads `word` whole as a number, as strtod reads one (so as --course reads its numbers). "" or
// why not.
std::string read_number(const std::string &word, double &value)
{
    char *end = nullptr;
    value = std::strtod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size())
        return quoted(word) + " is not a number";
    if (!std::isfinite(value))
        return quoted(word) + " is not a finite number";
    return "";
}

// The points read so far, and the words the last one's progress was written in.
struct points_read {
    twist_course course;
    int last_point_line = 0;
    std::string last_progress_word;
};

// Takes the point that `words` write, after those in `read`. "" or why it is refused.
std::string take_point(const std::vector<std::string> &words, points_read &read)
{
    const std::string points_max = std::to_string(course_points_max);
    if (words.size() != 2)
        return "a point is two numbers, its progress and its degrees, not " + std::to_string(words.size());
    course_point point;
    std::string why = read_number(words[0], point.progress);
    if (why.empty())
        why = read_number(words[1], point.degrees);
    if (!why.empty())
        return why;
    const int k = read.course.count;
    if (k == course_points_max)
        return "a point past the " + points_max + " a course holds at most";
    if (point.progress < 0.0 || point.progress > 1.0)
        return "progress " + words[0] + " lies outside 0 to 1";
    if (k == 0 && point.progress != 0.0)
        return "the first point's progress is " + words[0] + ": a course starts at 0";
    if (k > 0 && !(point.progress > read.course.points[k - 1].progress))
        return "progress " + words[0] + " does not rise past the point before it (" + read.last_progress_word + ")";
    read.course.points[read.course.count++] = point;
    read.last_progress_word = words[0];
    return "";
}

}  // namespace

std::string course_file_text(const twist_course &course)
{
    std::string text = std::string(course_file_first_line) + "\n" +
                       "# progress (0 to 1) and degrees (positive to the left), one point a line\n";
    for (int k = 0; k < course.count; ++k)
        text += exact_decimal(course.points[k].progress) + " " + exact_decimal(course.points[k].degrees) + "\n";
    return text;
}

course_read read_course_text(const std::string &text, const std::string &name)
{
    course_read result;
    const std::vector<std::string> lines = lines_of(text);
    const auto refuse = [&](std::size_t line, const std::string &why) {
        result.why = name + " line " + std::to_string(line) + ": " + why;
        return result;
    };
    std::string first = lines.empty() ? std::string() : lines[0];
    while (!first.empty() && is_blank(first.back()))
        first.pop_back();
    if (first != course_file_first_line)
        return refuse(1, std::string("no course file: its first line is not \"") + course_file_first_line + "\"");
    points_read read;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> words = words_of(lines[i]);
        if (words.empty())
            continue;
        const std::string why = take_point(words, read);
        if (!why.empty())
            return refuse(i + 1, why);
        read.last_point_line = static_cast<int>(i + 1);
    }
    const std::string counts = "a course has 2 to " + std::to_string(course_points_max) + " points";
    if (read.course.count < 2)
        return refuse(lines.size(), (read.course.count == 0 ? "no points: " : "one point only: ") + counts);
    if (read.course.points[read.course.count - 1].progress != 1.0)
        return refuse(static_cast<std::size_t>(read.last_point_line),
                      "the last point's progress is " + read.last_progress_word + ": a course ends at 1");
    result.course = read.course;
    return result;
}

course_read read_course_file(const std::string &path)
{
    const std::string name = escaped_name(last_path_part(path));
    std::string text;
    course_read result;
    if (const int failure = read_start_of_file(path, course_file_most_bytes + 1, text)) {
        result.why = name + ": " + read_failure_text(failure);
        return result;
    }
    if (text.size() > course_file_most_bytes) {
        result.why = name + ": longer than " + std::to_string(course_file_most_bytes / 1024) + " KiB: no course file";
        return result;
    }
    return read_course_text(text, name);
}

std::string write_course_file(const std::string &path, const twist_course &course)
{
    const std::string name = escaped_name(last_path_part(path));
    file_replacement file;
    if (const int failure = file.begin_own(path.c_str()))
        return name + ": " + file_replacement::failure_text(failure);
    const std::string text = course_file_text(course);
    if (!write_fully(file.fd(), text.data(), text.size(), 0))
        return name + ": " + std::strerror(errno);
    if (const int failure = file.commit())
        return name + ": " + file_replacement::failure_text(failure);
    return "";
}
