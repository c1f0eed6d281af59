// SPDX-License-Identifier: GPL-3.0-or-later
#include "typed_time.h"

#include <cctype>
#include <vector>

namespace {

// Turns typed text into frame numbers using integers alone, so no rounding error can move a frame.
// parse_typed_time trims the text, takes a trailing f as a plain frame count, and otherwise splits
// off the decimals, folds the colon fields into seconds and multiplies by the rate before its one
// division. The 128-bit type is needed because seconds, a scale of up to 10^9 and the rate
// together can pass 64 bits. parse_typed_range runs both ends through it, then checks them against
// the length, makes them even and refuses an empty range.
__extension__ typedef unsigned __int128 wide;  // seconds x 10^decimals x rate, exactly

std::string trimmed(const std::string &text)
{
    std::size_t first = 0;
    std::size_t end = text.size();
    // The cast matters: isspace is undefined for the negative values that bytes above 127 have
    // where char is signed.
    while (first < end && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (end > first && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(first, end - first);
}

bool all_digits(const std::string &s)
{
    if (s.empty())
        return false;
    for (char ch : s)
        if (!std::isdigit(static_cast<unsigned char>(ch)))
            return false;
    return true;
}

// Digits as a number, false past `limit`.
bool number_of(const std::string &digits, uint64_t limit, uint64_t &value)
{
    value = 0;
    for (char ch : digits) {
        // The limit is tested after every digit, so the value cannot wrap however long the text
        // is. No digits at all give 0 and true, which the parser relies on when there are no
        // decimals.
        value = value * 10 + static_cast<uint64_t>(ch - '0');
        if (value > limit)
            return false;
    }
    return true;
}

constexpr uint64_t most_frames = 0xFFFF'FFFFull;  // no sample is longer
constexpr uint64_t most_seconds = most_frames;     // at one frame a second, the longest sample
constexpr std::size_t most_decimals = 9;

typed_frame refused(const std::string &text)
{
    return {false, 0, "\"" + text + "\" is not a time: type m:ss.mmm, seconds, or frames with f"};
}

}  // namespace

typed_frame parse_typed_time(const std::string &typed, int rate_hz)
{
    const std::string text = trimmed(typed);
    // The empty text has to be refused before back() is called on it.
    if (rate_hz < 1 || text.empty())
        return refused(text);
    if (text.back() == 'f' || text.back() == 'F') {
        uint64_t frames = 0;
        // Trimmed again, so that "1200 f" is read like "1200f"; the rate plays no part in the
        // result.
        const std::string digits = trimmed(text.substr(0, text.size() - 1));
        if (!all_digits(digits) || !number_of(digits, most_frames, frames))
            return refused(text);
        return {true, frames, ""};
    }

    // [[h:]m:]s[.decimals]: the fields before the seconds, the seconds, the decimals.
    std::string whole = text;
    std::string decimals;
    // Only the first point splits: in "1.2.3" the second ends up in the decimals, which then fail
    // as digits. "5." is taken as 5 seconds, a lone "." is refused.
    const std::size_t point = text.find('.');
    if (point != std::string::npos) {
        whole = text.substr(0, point);
        decimals = text.substr(point + 1);
        if (decimals.size() > most_decimals || (!decimals.empty() && !all_digits(decimals)) ||
            (decimals.empty() && whole.empty()))
            return refused(text);
    }
    std::vector<std::string> fields;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = whole.find(':', from);
        // A colon at the end leaves an empty last field, which the digit check below refuses.
        fields.push_back(whole.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
        if (colon == std::string::npos)
            break;
        from = colon + 1;
    }
    if (fields.size() > 3)
        return refused(text);
    uint64_t seconds = 0;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        const bool first = i == 0;
        // The seconds may stand alone with no digits before the point (".5"); every field after
        // the first is two digits under 60, as a clock shows it.
        if (first && f.empty() && fields.size() == 1 && !decimals.empty())
            continue;
        // The first field has no such bound, so "90:00" is 5400 seconds. The size is tested before
        // f[0] is looked at.
        if (!all_digits(f) || (!first && (f.size() != 2 || (f[0] - '0') >= 6)))
            return refused(text);
        uint64_t value = 0;
        if (!number_of(f, most_seconds, value))
            return refused(text);
        // Each field moves the earlier ones up by sixty: "1:02:03" goes 1, 62, 3723. The limit
        // below keeps the next multiplication within 64 bits.
        seconds = seconds * 60 + value;
        if (seconds > most_seconds)
            return refused(text);
    }

    uint64_t fraction = 0;
    number_of(decimals, most_seconds, fraction);  // at most nine digits: always fits
    wide scale = 1;
    for (std::size_t i = 0; i < decimals.size(); ++i)
        scale *= 10;
    // floor(time * rate), the time being (seconds * scale + fraction) / scale exactly.
    const wide frame = (static_cast<wide>(seconds) * scale + fraction) * static_cast<wide>(rate_hz) / scale;
    // "1.5" at 44100 Hz gives (1 * 10 + 5) * 44100 / 10 = 66150; a result past 32 bits is refused
    // before it is narrowed.
    if (frame > most_frames)
        return refused(text);
    return {true, static_cast<uint64_t>(frame), ""};
}

// The last value of each refusal tells which end is at fault: false for "from", true for "to".
// "from" is checked first, so it is the one reported when both are bad.
typed_range parse_typed_range(const std::string &from, const std::string &to, int rate_hz, uint32_t len_frames)
{
    const typed_frame first = parse_typed_time(from, rate_hz);
    if (!first.ok)
        return {false, {}, first.why, false};
    const typed_frame end = parse_typed_time(to, rate_hz);
    if (!end.ok)
        return {false, {}, end.why, true};
    for (const typed_frame *t : {&first, &end}) {
        // An end equal to the length is allowed. Passing this also means that both frames fit the
        // 32-bit casts below.
        if (t->frame > len_frames)
            return {false, {}, "\"" + trimmed(t == &first ? from : to) + "\" lies past the end of the sample (" +
                                   format_time(len_frames, rate_hz) + ")", t == &end};
    }
    const uint32_t a = even_frame(static_cast<uint32_t>(first.frame));
    const uint32_t b = even_frame(static_cast<uint32_t>(end.frame));
    // Compares the frames as typed, so that ends in the wrong order get their own message and not
    // the one about evening.
    if (end.frame <= first.frame)
        return {false, {}, "\"to\" must come after \"from\"", true};
    if (b <= a)
        return {false, {}, "no frames between them once both ends are made even (" + std::to_string(a) + "f to " +
                               std::to_string(b) + "f)", true};
    return {true, {a, b}, "", false};
}
