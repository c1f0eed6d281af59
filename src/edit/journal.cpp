// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal.h"
#include "path_name.h"

#include "file_replace.h"

#include "kept_source.h"
#include "private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Records edits to a document as lines of text in a locked file, and finds and reads such files
// when a program has left them behind. journal::start writes the header under a temporary name and
// renames it into place; write() then appends one line for each operation, with the frames of a
// put going first to a data file beside it. parse_journal reads back what journal_header_text and
// journal_op_text write, so the two sides must change together. The flock on the open descriptor
// tells a journal in use from one left behind, and that descriptor passes from find_left_journals
// to adopt(), discard_found() or close_found().
constexpr const char *format_line = "twirlix journal 1";
constexpr const char *journal_suffix = ".journal";
constexpr const char *data_suffix = ".data";

// "x.journal" gives "x.journal.data", which does not end in the journal suffix, so a search of the
// folder never takes a data file for a journal.
std::string data_path_of(const std::string &journal_path)
{
    return journal_path + data_suffix;
}

// The error number is passed in rather than read from errno here, because callers often close a
// descriptor before they report and that may change errno.
std::string reason(const char *what, int err)
{
    return std::string(what) + ": " + std::strerror(err);
}

// Writes all of `size` bytes at the end of `fd` (opened with O_APPEND), then makes them durable.
bool write_durably(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes does not set errno, yet callers report errno after a false
            // return, so it is given a value here.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return ::fdatasync(fd) == 0;
}

// Keeps any text on one line: a raw newline would end the journal line early. The backslash is
// doubled so that a backslash followed by an n in the text is not read back as a newline.
std::string escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Reverses escaped(). Pairs are taken from left to right, so two backslashes and an n give one
// backslash and an n, not a newline. A single backslash at the very end has no partner and is kept
// as it is.
std::string unescaped(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[i + 1] == 'n' ? '\n' : text[i + 1];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The word after "key=" in `word`, parsed as an unsigned number.
bool option_value(const std::string &word, const char *key, uint64_t &value)
{
    // The '=' must come right after the key, so "fullx=1" does not match "full". An empty value, a
    // value with anything after its digits, or one that overflows 64 bits is refused.
    const std::size_t n = std::strlen(key);
    if (word.compare(0, n, key) != 0 || word.size() <= n || word[n] != '=')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(word.c_str() + n + 1, &end, 10);
    return errno == 0 && *end == '\0' && end != word.c_str() + n + 1;
}

// The unsigned number of at most `most` that starts `text` at `at`, up to the next blank or the
// end; `at` is moved past it and the blank after it.
bool number_at(const std::string &text, std::size_t &at, uint64_t most, uint64_t &value)
{
    // For "mark 4410 Intro" with `at` at 5, the blank is found at 9, the value is 4410 and `at`
    // becomes 10, the start of the label. When `at` is already at the end of the text, `end`
    // equals `at` and the call fails.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    // The largest 64-bit number has 20 digits, so longer runs are refused outright; a 20-digit
    // number that is still too large is caught by errno below.
    if (end == at || text.find_first_not_of("0123456789", at) < end || end - at > 20)
        return false;
    errno = 0;
    value = std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10);
    at = end == text.size() ? end : end + 1;
    return errno == 0 && value <= most;
}

// "mark FRAME LABEL" or "unmark FRAME LABEL": the label is the rest of the line, escaped.
bool parse_marker_op(const std::string &line, journal_op &op, std::string &why)
{
    op.kind = line.compare(0, 5, "mark ") == 0 ? journal_op::mark : journal_op::unmark;
    // Skips the operation's name and one blank: 5 characters for "mark ", 7 for "unmark ".
    std::size_t at = op.kind_name().size() + 1;
    uint64_t frame = 0;
    // number_at leaves `at` at the end of the line when nothing follows the frame, so a marker
    // with an empty label is refused too.
    if (!number_at(line, at, UINT32_MAX, frame) || at >= line.size()) {
        why = "a marker without its frame and label: " + line;
        return false;
    }
    op.marker_frame = static_cast<uint32_t>(frame);
    op.marker_label = unescaped(line.substr(at));
    return true;
}

// "cue ID POSITION CHUNK CHUNK_START BLOCK_START OFFSET NAME": a marker the journal starts from.
bool parse_cue(const std::string &line, cue_marker &cue)
{
    // Starts just past "cue ", which parse_journal has already matched.
    std::size_t at = 4;
    // The six numbers are read in the order journal_header_text writes them. A blank must follow
    // each, the last one included, so a line that ends after the sixth number is refused, while
    // one that ends with the blank has an empty name.
    uint64_t v[6] = {};
    for (uint64_t &value : v)
        if (!number_at(line, at, UINT32_MAX, value) || line[at - 1] != ' ')
            return false;
    // The signed fields are written as their 32 bits, unsigned.
    cue.id = static_cast<int32_t>(static_cast<uint32_t>(v[0]));
    cue.position = static_cast<uint32_t>(v[1]);
    // A signed -1 is written as 4294967295 and comes back as -1 through the two casts.
    cue.chunk_id = static_cast<int32_t>(static_cast<uint32_t>(v[2]));
    cue.chunk_start = static_cast<int32_t>(static_cast<uint32_t>(v[3]));
    cue.block_start = static_cast<int32_t>(static_cast<uint32_t>(v[4]));
    cue.frame_offset = static_cast<uint32_t>(v[5]);
    cue.name = unescaped(line.substr(at));
    return true;
}

// Reads one line made by journal_op_text, without its newline. On failure `why` says what is wrong
// and `op` may be partly filled.
bool parse_op(const std::string &line, journal_op &op, std::string &why)
{
    // Markers are taken before the line is split into words, because a label may contain blanks
    // that splitting would lose.
    if (line.compare(0, 5, "mark ") == 0 || line.compare(0, 7, "unmark ") == 0)
        return parse_marker_op(line, op, why);
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "undo" || word == "redo") {
        op.kind = word == "undo" ? journal_op::undo : journal_op::redo;
        // Undo and redo stand alone on their line, so any further word makes the line invalid.
        return in >> word ? (why = "a word after " + op.kind_name(), false) : true;
    }
    if (word != "twist" && word != "put") {
        why = "an operation it does not know: " + word;
        return false;
    }
    op.kind = word == "twist" ? journal_op::twist : journal_op::put;
    uint64_t first = 0, end = 0;
    // The range is half open: "100 300" covers frames 100 to 299. An empty or reversed range is
    // refused, and the upper bound is checked before the values are narrowed to 32 bits.
    if (!(in >> first >> end) || first >= end || end > UINT32_MAX) {
        why = "a range that is no range: " + line;
        return false;
    }
    op.range = {static_cast<uint32_t>(first), static_cast<uint32_t>(end)};
    // One flag for each option, set when it has been read with a valid value. They let the check
    // after the loop tell an option left out from one that was given as 0.
    bool full = false, right = false, linear = false, n = false, fade = false, fit = false, at = false;
    bool linear_value = false, drawn = false;  // a course, where one is given, is the transition
    // Options may come in any order, but each is accepted only for its own kind of operation and
    // within its range. A known name with a value out of range falls through to the last branch
    // and is reported as unknown, as is a second course.
    while (in >> word) {
        uint64_t v = 0;
        if (op.kind == journal_op::twist && option_value(word, "full", v) && v <= 1)
            op.options.full_turn = v == 1, full = true;
        else if (op.kind == journal_op::twist && option_value(word, "right", v) && v <= 1)
            op.options.right = v == 1, right = true;
        else if (op.kind == journal_op::twist && option_value(word, "linear", v) && v <= 1)
            linear_value = v == 1, linear = true;
        else if (op.kind == journal_op::twist && option_value(word, "n", v) && v >= 1 && v <= 8)
            op.options.n = static_cast<int>(v), n = true;
        else if (op.kind == journal_op::twist && option_value(word, "fade", v) && v <= 1000 &&
                 std::find(std::begin(fade_lengths_ms), std::end(fade_lengths_ms), static_cast<int>(v)) !=
                     std::end(fade_lengths_ms))
            op.options.fade_ms = static_cast<int>(v), fade = true;
        else if (op.kind == journal_op::twist && option_value(word, "fit", v) && v <= 1)
            op.options.fit = v == 1, fit = true;
        else if (op.kind == journal_op::twist && word.compare(0, 7, "course=") == 0 && !drawn &&
                 parse_course(word.substr(7), op.options.course))
            drawn = true;
        else if (op.kind == journal_op::put && option_value(word, "at", v))
            op.data_offset = v, at = true;
        else {
            why = "an option it does not know: " + word;
            return false;
        }
    }
    // A twist needs its six plain options and a put needs its offset, so no setting is silently
    // left at a default. The course is not required, since only a drawn transition writes one.
    if (op.kind == journal_op::twist ? !(full && right && linear && n && fade && fit) : !at) {
        why = "an operation without all its options: " + line;
        return false;
    }
    // Decided after the loop because "course" may come before or after "linear". A drawn course is
    // written with linear=0, so the course has to be looked at first or it would be read as
    // smooth.
    op.options.transition = drawn          ? twist_transition::drawn
                            : linear_value ? twist_transition::linear
                                           : twist_transition::smooth;
    return true;
}

// The text of the journal open at `fd`, of `size_bytes` bytes: as much of it as can be read.
std::string text_of_journal(int fd, off_t size_bytes)
{
    std::string text(static_cast<size_t>(size_bytes), '\0');
    ssize_t got = 0;
    while (got < size_bytes) {
        const ssize_t r = ::pread(fd, &text[static_cast<size_t>(got)], text.size() - static_cast<size_t>(got), got);
        // Stops at the end of the file or on an error. The text is then cut to what was read, and
        // parse_journal drops a last line left without its newline.
        if (r <= 0)
            break;
        got += r;
    }
    text.resize(static_cast<size_t>(std::max<ssize_t>(got, 0)));
    return text;
}

// Whether `name` in a folder is a journal's: "NAME.journal", NAME not beginning with a dot.
bool journal_name(const std::string &name)
{
    const std::size_t n = std::strlen(journal_suffix);
    // The strict size comparison refuses a file named by the suffix alone.
    return name.size() > n && name[0] != '.' && name.compare(name.size() - n, n, journal_suffix) == 0;
}

// Removes the file kept for the journal `record` at `journal_path`, when that is a kept file of
// the journal's folder (never the document's own file).
void remove_kept_of(const journal_record &record, const std::string &journal_path)
{
    const std::string &kept = record.kept_path;
    const std::string folder = folder_of(journal_path);
    // The folders are compared first: only when they match does cutting the folder and its slash
    // off the path leave a plain file name to test.
    if (!kept.empty() && folder_of(kept) == folder && kept_file_name(kept.substr(folder.size() + 1)))
        remove_kept_if_free(kept);
}

// A 64-bit mix of a word into the hash (a multiply, a rotate, an xor).
inline uint64_t mix(uint64_t h, uint64_t word)
{
    h ^= word * 0x9E3779B97F4A7C15ull;
    // The shifts add up to 64, so this is a rotation and loses no bits. The hash is stored in
    // journals, so changing a constant or a step here would stop existing journals from matching
    // their source.
    h = (h << 27) | (h >> 37);
    return h * 0xC2B2AE3D27D4EB4Full + 0x165667B19E3779F9ull;
}

}  // namespace

// These words are the journal's format: journal_op_text writes them, parse_op matches them, and
// parse_marker_op uses their length to find the frame number.
std::string journal_op::kind_name() const
{
    switch (kind) {
    case twist: return "twist";
    case undo: return "undo";
    case redo: return "redo";
    case put: return "put";
    case mark: return "mark";
    case unmark: return "unmark";
    }
    return "";
}

// ---- the source's identity

bool content_hash(int fd, uint64_t size_bytes, uint64_t &hash)
{
    constexpr uint64_t block_bytes = 64 * 1024;
    constexpr uint64_t blocks = 64;
    std::vector<uint64_t> words(block_bytes / sizeof(uint64_t));
    // The size goes in first, so files that differ only in the number of zero bytes at their end
    // do not begin from the same state.
    uint64_t h = mix(0x84222325CBF29CE4ull, size_bytes);
    // Block i starts at i * (size - block) / (blocks - 1): the first at the start, the last at the
    // end. A small file is read whole, block after block.
    const bool whole = size_bytes <= block_bytes * blocks;
    // Up to 4 MiB (64 blocks of 64 KiB) is read whole. 100000 bytes need 2 blocks, the second
    // holding 34464 bytes; an empty file needs none, and its hash comes from the size alone.
    const uint64_t count = whole ? (size_bytes + block_bytes - 1) / block_bytes : blocks;
    for (uint64_t i = 0; i < count; ++i) {
        // For a file of 10000000 bytes, block 1 starts at 157689 and block 63 at 9934464, which
        // ends exactly at the end of the file.
        const uint64_t at = whole ? i * block_bytes : i * (size_bytes - block_bytes) / (blocks - 1);
        const uint64_t want = std::min(block_bytes, size_bytes - at);
        // Clears what the previous block left, so that when a block's length is no multiple of 8
        // the rest of its last word is zero and the hash depends on the file alone.
        std::fill(words.begin(), words.end(), 0);
        uint64_t got = 0;
        while (got < want) {
            const ssize_t n = ::pread(fd, reinterpret_cast<char *>(words.data()) + got, want - got,
                                      static_cast<off_t>(at + got));
            if (n < 0 && errno == EINTR)
                continue;
            // Reaching the end early means that the file is now shorter than the size given, so
            // there is no hash for it.
            if (n <= 0)
                return false;
            got += static_cast<uint64_t>(n);
        }
        h = mix(h, at);
        for (uint64_t w = 0; w < (want + 7) / 8; ++w)
            h = mix(h, words[w]);
    }
    hash = h;
    return true;
}

// Describes the file by its size, modification time and content hash. A path that cannot be
// opened, or that is no regular file, gives an identity without any of these.
source_identity identify_source(const std::string &path)
{
    source_identity id;
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the fstat below
    // then turns away anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return id;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        id.file.size_bytes = static_cast<uint64_t>(st.st_size);
        id.file.modified_s = static_cast<int64_t>(st.st_mtim.tv_sec);
        id.file.modified_ns = static_cast<int64_t>(st.st_mtim.tv_nsec);
        // A file counts as existing only when its content could be read for the hash, so a read
        // error gives the same answer as a missing file.
        id.file.exists = content_hash(fd, id.file.size_bytes, id.hash);
    }
    ::close(fd);
    return id;
}

// An identity whose file did not exist matches nothing, not even another such identity.
bool same_source(const source_identity &then, const source_identity &now)
{
    return then.file.exists && now.file == then.file && now.hash == then.hash;
}

// ---- the text

bool journal_record::has_puts() const
{
    return std::any_of(ops.begin(), ops.end(), [](const journal_op &op) { return op.kind == journal_op::put; });
}

// Puts count as twists here. Undo and redo lines are not counted and take nothing away, so this is
// the number of such lines and not of the edits still in effect.
unsigned journal_record::twists() const
{
    return static_cast<unsigned>(std::count_if(ops.begin(), ops.end(), [](const journal_op &op) {
        return op.kind == journal_op::twist || op.kind == journal_op::put;
    }));
}

unsigned journal_record::marker_changes() const
{
    return static_cast<unsigned>(
        std::count_if(ops.begin(), ops.end(), [](const journal_op &op) { return op.changes_markers(); }));
}

// The paths and the cue names come last on their lines because they may contain blanks; the reader
// takes everything after the numbers. For example, "source 1000 1700000000 250 1f 0 4 /a b.wav"
// has 1000 bytes, hash 0x1f, not converted, 4 bytes a frame.
std::string journal_header_text(const journal_record &r)
{
    std::ostringstream out;
    out << format_line << "\n"
        << "source " << r.source.file.size_bytes << " " << r.source.file.modified_s << " " << r.source.file.modified_ns
        << " " << std::hex << r.source.hash
        << std::dec << " " << (r.converted ? 1 : 0) << " " << r.frame_bytes << " " << escaped(r.source_path) << "\n";
    // The line is left out when there is no kept file, and parse_journal recognises that by the
    // missing "kept" word.
    if (!r.kept_path.empty())
        out << "kept " << r.document_file.size_bytes << " " << r.document_file.modified_s << " "
            << r.document_file.modified_ns << " " << escaped(r.kept_path) << "\n";
    for (const cue_marker &cue : r.markers)
        out << "cue " << static_cast<uint32_t>(cue.id) << " " << cue.position << " "
            << static_cast<uint32_t>(cue.chunk_id) << " " << static_cast<uint32_t>(cue.chunk_start) << " "
            << static_cast<uint32_t>(cue.block_start) << " " << cue.frame_offset << " " << escaped(cue.name) << "\n";
    return out.str();
}

// Gives the whole line with its newline. The newline matters: parse_journal ignores a last line
// that lacks one. A put of frames 0 to 999 stored at byte 8000 reads "put 0 1000 at=8000".
std::string journal_op_text(const journal_op &op)
{
    std::ostringstream out;
    out << op.kind_name();
    if (op.kind == journal_op::twist || op.kind == journal_op::put)
        out << " " << op.range.first << " " << op.range.end;
    // The flags print as 0 or 1, which is what option_value expects, and all six options are
    // written each time because parse_op refuses a twist that lacks one.
    if (op.kind == journal_op::twist)
        out << " full=" << op.options.full_turn << " right=" << op.options.right << " linear=" << (op.options.transition == twist_transition::linear)
            << " n=" << op.options.n << " fade=" << op.options.fade_ms << " fit=" << op.options.fit;
    // A drawn course: its points, each number given back exactly when read.
    if (op.kind == journal_op::twist && op.options.transition == twist_transition::drawn)
        out << " course=" << course_text(op.options.course);
    if (op.kind == journal_op::put)
        out << " at=" << op.data_offset;
    if (op.changes_markers())
        out << " " << op.marker_frame << " " << escaped(op.marker_label);
    out << "\n";
    return out.str();
}

// Reads the lines in a fixed order: format, source, an optional kept line, the cues, then the
// operations. On failure `record` keeps what was read up to that point, and `why` gives the
// reason.
bool parse_journal(const std::string &text, journal_record &record, std::string &why)
{
    record = journal_record{};
    std::size_t at = 0;
    std::vector<std::string> lines;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            break;  // cut short while it was written: its command never said it was done
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    if (lines.size() < 2 || lines[0] != format_line) {
        why = "not a journal of this program's";
        return false;
    }
    std::istringstream source(lines[1]);
    std::string word;
    int converted = 0;
    // Only the hash is hexadecimal; the stream is set back to decimal for the two numbers after
    // it.
    source >> word >> record.source.file.size_bytes >> record.source.file.modified_s >> record.source.file.modified_ns >>
        std::hex >> record.source.hash >>
        std::dec >> converted >> record.frame_bytes;
    // get() takes exactly one blank, so a path that itself begins with a blank keeps it.
    if (word != "source" || !source || (record.frame_bytes != 4 && record.frame_bytes != 8) || source.get() != ' ') {
        why = "its source line cannot be read";
        return false;
    }
    record.source.file.exists = true;
    record.converted = converted == 1;
    std::string rest;
    // The delimiter is a zero byte, which a path cannot contain, so the rest of the line is taken
    // whole.
    std::getline(source, rest, '\0');
    record.source_path = unescaped(rest);
    std::size_t first_op = 2;
    if (lines.size() > 2 && lines[2].compare(0, 5, "kept ") == 0) {
        std::istringstream kept(lines[2].substr(5));
        kept >> record.document_file.size_bytes >> record.document_file.modified_s >> record.document_file.modified_ns;
        if (!kept || kept.get() != ' ') {
            why = "its kept file's line cannot be read";
            return false;
        }
        std::getline(kept, rest, '\0');
        record.kept_path = unescaped(rest);
        record.document_file.exists = true;
        first_op = 3;
    }
    // Cues are accepted only ahead of the first operation; a later "cue" line reaches parse_op and
    // is refused as unknown.
    for (; first_op < lines.size() && lines[first_op].compare(0, 4, "cue ") == 0; ++first_op) {
        cue_marker cue;
        if (!parse_cue(lines[first_op], cue)) {
            why = "a marker's line cannot be read: " + lines[first_op];
            return false;
        }
        record.markers.push_back(cue);
    }
    for (std::size_t i = first_op; i < lines.size(); ++i) {
        journal_op op;
        // One bad complete line fails the whole journal, as the operations after it would be
        // applied to a state that was never reached.
        if (!parse_op(lines[i], op, why))
            return false;
        record.ops.push_back(op);
    }
    return true;
}

std::string journal_folder(const char *xdg_state_home, const char *home)
{
    return xdg_folder(xdg_state_home, home, ".local/state");
}

std::string journal_folder()
{
    // getenv gives null for a variable that is not set, and that null is passed on as it is.
    return journal_folder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}

// ---- what to write

void journal_plan::changed(uint64_t from, uint64_t to)
{
    undo_.push_back({from, to});
    redo_.clear();
}

// True when the move exactly reverses the newest step. After changed(1, 2), undone(2, 1) is true
// and the step moves to the redo list; undone(2, 0) is false and is noted as a new change from 2
// to 0, which also clears the redo list.
bool journal_plan::undone(uint64_t from, uint64_t to)
{
    if (!undo_.empty() && undo_.back().after == from && undo_.back().before == to) {
        redo_.push_back(undo_.back());
        undo_.pop_back();
        return true;
    }
    changed(from, to);
    return false;
}

// The mirror of undone(): the step last undone must lead from `from` to `to`, otherwise the move
// is noted as a new change.
bool journal_plan::redone(uint64_t from, uint64_t to)
{
    if (!redo_.empty() && redo_.back().before == from && redo_.back().after == to) {
        undo_.push_back(redo_.back());
        redo_.pop_back();
        return true;
    }
    changed(from, to);
    return false;
}

void journal_plan::clear()
{
    undo_.clear();
    redo_.clear();
}

std::string state_folder_problem(const std::string &folder)
{
    return private_folder_problem(folder);
}

// ---- the running program's journal

journal::~journal()
{
    // Closes the descriptor but leaves the files. Closing gives up the lock, so find_left_journals
    // can find the journal later; call remove() first when it is no longer wanted.
    if (fd_ >= 0)
        ::close(fd_);
}

std::string journal::begin(const std::string &folder, const journal_record &record)
{
    journal_record header = record;
    // A new journal starts without operations, both in the file and in the record kept in memory,
    // even if the given record has some.
    header.ops.clear();
    return start(folder, header, journal_header_text(header));
}

// Writes the header and all the record's operations in one go, so the new journal takes its final
// name only once it is complete.
std::string journal::resume(const std::string &folder, const journal_record &record)
{
    std::string text = journal_header_text(record);
    for (const journal_op &op : record.ops)
        text += journal_op_text(op);
    return start(folder, record, text);
}

// Returns an empty string on success. On failure before or at the rename, the temporary file is
// removed and the journal already in use stays open and unchanged.
std::string journal::start(const std::string &folder, const journal_record &record, const std::string &text)
{
    if (folder.empty())
        return "no folder for it: neither XDG_STATE_HOME nor HOME is set";
    const std::string failure = make_private_folder(folder);
    if (!failure.empty())
        return failure;
    // Written and locked under a name the search passes over, then renamed: a start that looks
    // meanwhile never takes a journal being made for one left behind.
    std::string making = folder + "/.new-XXXXXX";
    const int fd = ::mkostemp(&making[0], O_CLOEXEC | O_APPEND);
    if (fd < 0)
        return std::strerror(errno);
    // A journal in the same folder is replaced under its own name by the rename, so there is no
    // moment when neither the old nor the new one is there.
    const bool replacing = fd_ >= 0 && folder_of(path_) == folder;
    // The six characters that mkostemp chose become the name: ".new-a1B2c3" turns into
    // "a1B2c3.journal".
    const std::string final_path =
        replacing ? path_ : folder + "/" + making.substr(making.size() - 6) + journal_suffix;
    // The order matters: locked before it can be found, and durable before it replaces anything.
    // The lock belongs to the open file, not to its name, so it lasts through the rename.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_durably(fd, text.data(), text.size()) ||
        ::rename(making.c_str(), final_path.c_str()) != 0) {
        // Saved at once, since close and unlink may overwrite errno.
        const int err = errno;
        ::close(fd);
        ::unlink(making.c_str());
        return std::strerror(err);
    }
    sync_folder(folder);
    if (replacing) {
        // The data file was the journal's that is gone: the new one's puts begin a data file anew.
        ::unlink(data_path_of(path_).c_str());
        sync_folder(folder);
        ::close(fd_);
        // path_ now names the new journal. Without this, the remove() below would delete the file
        // that has just been put in place.
        fd_ = -1;
    }
    // Does something only when the former journal lay in another folder; that one is deleted now
    // that its successor exists.
    remove();
    fd_ = fd;
    path_ = final_path;
    record_ = record;
    frame_bytes_ = record.frame_bytes;
    data_bytes_ = 0;
    data_made_ = false;
    plan.clear();
    return "";
}

// Takes over a journal found by find_left_journals, to go on writing to it. The object now owns
// `locked_fd` and closes it later, so the caller must not. Any journal it had before is deleted
// first.
void journal::adopt(const std::string &path, int locked_fd, const journal_record &record)
{
    remove();
    fd_ = locked_fd;
    path_ = path;
    record_ = record;
    frame_bytes_ = record.frame_bytes;
    struct stat st {};
    data_made_ = ::lstat(data_path_of(path).c_str(), &st) == 0;
    // Further puts go after everything already in the data file, so the frames that earlier lines
    // refer to are not overwritten.
    data_bytes_ = data_made_ ? static_cast<uint64_t>(st.st_size) : 0;
    plan.clear();
    // The descriptor was opened for reading and writing; writes go to its end.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd_, F_SETFL, flags | O_APPEND);
}

// Appends one operation and returns an empty string once it is durable. For a put, the frames are
// made durable before the line that names them, so a journal cut off between the two never refers
// to frames that were not stored.
std::string journal::write(const journal_op &given, const void *frames)
{
    // With no journal open there is nothing to record, and that is not an error.
    if (fd_ < 0)
        return "";
    journal_op op = given;
    if (op.kind == journal_op::put) {
        // Widened to 64 bits before multiplying: 200 frames of 4 bytes take 800 bytes, but a long
        // range could overflow 32 bits.
        const uint64_t bytes = uint64_t{op.range.frames()} * frame_bytes_;
        const std::string data_path = data_path_of(path_);
        // Made anew by the first put (never one that was put there), then only ever this file.
        const int data = ::open(data_path.c_str(),
                                O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (data_made_ ? 0 : O_CREAT | O_EXCL), 0600);
        if (data < 0)
            return reason("its data file", errno);
        data_made_ = true;
        // At the end of what the journal names: what a put that failed left half written is
        // written over.
        const char *p = static_cast<const char *>(frames);
        uint64_t done = 0;
        bool written = true;
        while (written && done < bytes) {
            const ssize_t n = ::pwrite(data, p + done, bytes - done, static_cast<off_t>(data_bytes_ + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                errno = EIO;
            written = n > 0;
            done += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
        written = written && ::fdatasync(data) == 0;
        // Kept before close, which may change errno.
        const int err = errno;
        ::close(data);
        if (!written)
            return reason("its data file", err);
        // The offset is taken before the total grows: a first put of 800 bytes gets at=0 and the
        // next one at=800.
        op.data_offset = data_bytes_;
        data_bytes_ += bytes;
    }
    const std::string line = journal_op_text(op);
    struct stat st {};
    const bool sized = ::fstat(fd_, &st) == 0;
    // The limit is the one find_left_journals applies, so a journal is not allowed to grow to a
    // size at which it would no longer be read back.
    if (sized && static_cast<uint64_t>(st.st_size) + line.size() > journal_most_bytes)
        return "the journal is full: save to begin a new one";
    if (!write_durably(fd_, line.data(), line.size())) {
        const int err = errno;
        // A line half written would run into the next one: the journal goes back to where it was.
        if (sized && ::ftruncate(fd_, st.st_size) == 0)
            ::fdatasync(fd_);
        return reason("the journal", err);
    }
    // Added only after the line is durable, so the record in memory does not get ahead of the
    // file.
    record_.ops.push_back(op);
    return "";
}

// The journal and its data file together, or 0 when no journal is open.
uint64_t journal::bytes() const
{
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) + data_bytes_ : 0;
}

// Deletes the journal and its data file and returns the object to having none; it does nothing if
// there is none. The descriptor is closed last, so the lock holds until both names are gone and no
// other program can take the journal for one left behind.
void journal::remove()
{
    if (fd_ < 0)
        return;
    ::unlink(data_path_of(path_).c_str());
    ::unlink(path_.c_str());
    sync_folder(folder_of(path_));
    ::close(fd_);
    fd_ = -1;
    path_.clear();
    record_ = journal_record{};
    data_bytes_ = 0;
    plan.clear();
}

// ---- journals left behind

std::vector<found_journal> find_left_journals(const std::string &folder)
{
    std::vector<found_journal> found;
    DIR *dir = folder.empty() || !state_folder_problem(folder).empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return found;
    std::vector<std::pair<int64_t, found_journal>> dated;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!journal_name(name))
            continue;
        found_journal j;
        j.path = folder + "/" + name;
        // Opened for writing as well, because adopt() goes on writing through this same
        // descriptor.
        j.fd = ::open(j.path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (j.fd < 0)
            continue;
        struct stat st {};
        if (::flock(j.fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(j.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            ::close(j.fd);  // a running program's own, no file, or not the user's
            continue;
        }
        // Seconds and nanoseconds are joined into one number, so journals changed within the same
        // second still sort by time.
        const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        if (static_cast<uint64_t>(st.st_size) > journal_most_bytes) {
            j.why = "it is larger than any journal Twirlix writes";
            dated.emplace_back(modified, std::move(j));
            continue;
        }
        const std::string text = text_of_journal(j.fd, st.st_size);
        // Makes sure that `why` is never empty after a failed read, so an empty `why` means the
        // record is usable.
        if (!parse_journal(text, j.record, j.why) && j.why.empty())
            j.why = "it cannot be read";
        dated.emplace_back(modified, std::move(j));
    }
    ::closedir(dir);
    std::stable_sort(dated.begin(), dated.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (auto &d : dated)
        found.push_back(std::move(d.second));
    return found;
}

// Deletes a journal that was found, its data file and its kept file, then closes it. An entry
// already closed no longer holds the lock, so nothing is deleted for it.
void discard_found(found_journal &found)
{
    if (found.fd < 0)
        return;
    remove_kept_of(found.record, found.path);
    ::unlink(data_path_of(found.path).c_str());
    ::unlink(found.path.c_str());
    sync_folder(folder_of(found.path));
    close_found(found);
}

void close_found(found_journal &found)
{
    if (found.fd >= 0)
        ::close(found.fd);
    // Marks the entry as closed, so a second call cannot close a descriptor number that has since
    // been given to another file.
    found.fd = -1;
}

// Deletes the kept files in the folder that no readable journal there names, and returns how many
// were removed.
unsigned remove_unneeded_kept(const std::string &folder)
{
    DIR *dir = folder.empty() || !state_folder_problem(folder).empty() ? nullptr : ::opendir(folder.c_str());
    if (!dir)
        return 0;
    // Both lists are filled before anything is deleted, because readdir may return a kept file
    // ahead of the journal that names it.
    std::vector<std::string> kept, named;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (kept_file_name(name))
            kept.push_back(folder + "/" + name);
        if (!journal_name(name))
            continue;
        // Every journal, a running program's as well: what it names stays.
        const int fd = ::open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        struct stat st {};
        journal_record record;
        std::string why;
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            static_cast<uint64_t>(st.st_size) <= journal_most_bytes &&
            parse_journal(text_of_journal(fd, st.st_size), record, why) && !record.kept_path.empty())
            named.push_back(record.kept_path);
        if (fd >= 0)
            ::close(fd);
    }
    ::closedir(dir);
    unsigned removed = 0;
    // Paths are compared as text, so a kept path in a journal must be spelled as the folder, a
    // slash and the name to be recognised.
    for (const std::string &path : kept)
        if (std::find(named.begin(), named.end(), path) == named.end() && remove_kept_if_free(path))
            ++removed;
    if (removed > 0)
        sync_folder(folder);
    return removed;
}

// Reads back the frames of a put: `offset` is the operation's data_offset, and `out` must have
// room for `bytes` bytes. Returns an empty string only when all of them were read; after a failure
// `out` may be partly filled.
std::string read_put_frames(const std::string &journal_path, uint64_t offset, uint64_t bytes, void *out)
{
    const int fd = ::open(data_path_of(journal_path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return reason("its data file", errno);
    uint64_t got = 0;
    while (got < bytes) {
        const ssize_t n = ::pread(fd, static_cast<char *>(out) + got, bytes - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::close(fd);
            return "its data file is cut short";
        }
        got += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return "";
}
