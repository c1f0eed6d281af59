// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "document.h"
#include "file_identity.h"
#include "path_name.h"
#include "save_plan.h"
#include "stream_files.h"
#include "wav_messages.h"
#include "wavfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Seconds as they were written, without trailing zeros: "1.5", "90", "0.25".
std::string seconds_text(const exact_seconds &s)
{
    std::string text = std::to_string(s.whole);
    if (s.atto != 0) {
        std::string fraction = std::to_string(s.atto);
        fraction.insert(0, 18 - fraction.size(), '0');
        while (!fraction.empty() && fraction.back() == '0')
            fraction.pop_back();
        text += "." + fraction;
    }
    return text;
}

batch_outcome failed(const std::string &text)
{
    return {exit_failed, "twirlix: " + text};
}

// How the lines name a file: "-" as the stream it stands for, a name with control characters
// escaped, so that the line stays one line.
std::string shown_name(const std::string &file, const char *stream)
{
    return is_standard_stream(file) ? std::string(stream) : escaped_name(file);
}

// The input loaded: the file `in`, or for "-" the whole of standard input, taken into an
// unnamed temporary file first so that it loads as a file does. Empty `failure` when it was
// read, whether or not it was refused as a sound.
wav_load load_input(const std::string &in, std::string &failure)
{
    if (!is_standard_stream(in))
        return read_wav(open_wav(in.c_str()));
    bool reading = false;
    const int fd = take_whole_stream(STDIN_FILENO, reading);
    if (fd < 0) {
        failure = reading ? std::string("cannot read standard input: ") + std::strerror(errno)
                          : "cannot keep standard input in " + temporary_folder() + ": " + std::strerror(errno);
        return wav_load();
    }
    return read_wav(open_wav_file(fd));
}

// Saves the document as `plan` says to `out`, or for "-" to standard output: to `saved_at` in
// `folder` first, whose extension `plan` was made from, then sent on from there, the folder
// removed once the file is open. Returns "" on success, else the line's reason.
std::string save_output(const document &doc, const std::string &out, private_folder &folder,
                        const std::string &saved_at, const save_plan &plan, save_report &report)
{
    if (!is_standard_stream(out)) {
        const std::string failure = doc.save_as(out, plan, report);
        return failure.empty() ? failure : "cannot write " + escaped_name(out) + ": " + failure;
    }
    const std::string failure = doc.save_as(saved_at, plan, report);
    if (!failure.empty())
        return "cannot write standard output: " + failure;
    const int fd = ::open(saved_at.c_str(), O_RDONLY | O_CLOEXEC);
    folder.remove();
    if (fd < 0)
        return std::string("cannot write standard output: ") + std::strerror(errno);
    const int err = send_whole_file(fd, STDOUT_FILENO);
    ::close(fd);
    return err == 0 ? std::string() : std::string("cannot write standard output: ") + std::strerror(err);
}

}  // namespace

frame_range batch_range(const exact_seconds &from, const exact_seconds &to, int rate_hz, uint32_t len_frames)
{
    auto frame = [&](const exact_seconds &s) {
        uint32_t f = frame_at_seconds(s, rate_hz);
        if (f > len_frames)
            f = len_frames;
        return even_frame(f);
    };
    const uint32_t first = frame(from);
    uint32_t end = frame(to);
    if (end < first)
        end = first;
    return {first, end};
}

batch_outcome run_batch(const batch_options &opt)
{
    const std::string in_name = shown_name(opt.in, "standard input");
    const std::string out_name = shown_name(opt.out, "standard output");
    // Before any file is opened, which would take the number of a standard output that is closed.
    if (is_standard_stream(opt.out))
        if (const int err = stream_open(STDOUT_FILENO))
            return failed(std::string("cannot write standard output: ") + std::strerror(err));
    // Every file the window opens, converted without a question: a mono file is made stereo.
    std::string failure;
    wav_load loaded = load_input(opt.in, failure);
    if (!failure.empty())
        return failed(failure);
    if (!loaded.sound) {
        std::string text = in_name + ": " + loaded.why;
        if (!loaded.detail.empty())
            text += " " + loaded.detail;
        return failed(text);
    }
    // The window's document, only twisted and saved: no undo, nothing heard.
    document doc;
    doc.set_save_only();
    doc.take(std::move(loaded));
    const uint32_t len = doc.frames();
    const int rate = doc.rate_hz();
    const frame_range range = batch_range(opt.from, opt.to, rate, len);
    if (range.frames() == 0)
        return failed(in_name + ": nothing to twist from " + seconds_text(opt.from) + " s to " +
                      seconds_text(opt.to) + " s: the sound lasts " + format_time(len, rate) + " (" +
                      std::to_string(len) + " frames)");

    const document::twist_outcome twisted = doc.twist(range, opt.twist);
    // Standard output is saved first to a file in a folder of its own, named for its format.
    private_folder folder;
    std::string saved_at = opt.out;
    if (is_standard_stream(opt.out)) {
        if (const int err = folder.make())
            return failed("cannot write standard output: no folder for it in " + temporary_folder() + ": " +
                          std::strerror(err));
        saved_at = folder.path() + "/sound." + (opt.type.empty() ? std::string("wav") : opt.type);
    }
    const bool onto_input = !is_standard_stream(opt.in) && !is_standard_stream(opt.out) && same_file(opt.in, opt.out);
    const save_plan plan = plan_save(saved_at, doc.form(), len, rate, doc.kind(), onto_input);
    save_report report;
    failure = save_output(doc, opt.out, folder, saved_at, plan, report);
    const uint64_t clamped = report.clamped;
    if (!failure.empty())
        return failed(failure);
    std::string line = "Twisted " + format_time(range.first, rate) + " to " + format_time(range.end, rate) +
                       " (frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ") of " +
                       in_name;
    if (doc.kind().channels == 1)
        line += " (mono, made stereo)";
    line += " into " + out_name;
    if (!plan.note.empty())
        line += " (" + plan.note + ")";
    // Where the save clipped values too, the twist's count says it is the twist's.
    line += ": " + wav_messages::clipped_values_text(twisted.clipped) + (clamped > 0 ? " by the twist" : "");
    if (opt.twist.fit)
        line += ", gain " + wav_messages::gain_text(twisted.gain);
    if (clamped > 0)
        line += ", " + wav_messages::clipped_on_saving_text(clamped);
    if (!wav_messages::save_notes_text(report).empty())
        line += ", " + wav_messages::save_notes_text(report);
    return {exit_done, line};
}
