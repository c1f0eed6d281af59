// SPDX-License-Identifier: GPL-3.0-or-later
#include "batch.h"

#include "file_identity.h"
#include "path_name.h"
#include "save_plan.h"
#include "save_report.h"
#include "second_thread.h"
#include "sound_data.h"
#include "stream_files.h"
#include "twist_plan.h"
#include "wav_messages.h"
#include "wavfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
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

// The input opened: the file `in`, or for "-" the whole of standard input, taken into an
// unnamed temporary file first so that it opens as a file does. Empty `failure` when it was
// read, whether or not it was refused as a sound.
wav_source open_input(const std::string &in, std::string &failure)
{
    if (!is_standard_stream(in))
        return open_wav(in.c_str());
    bool reading = false;
    const int fd = take_whole_stream(STDIN_FILENO, reading);
    if (fd < 0) {
        failure = reading ? std::string("cannot read standard input: ") + std::strerror(errno)
                          : "cannot keep standard input in " + temporary_folder() + ": " + std::strerror(errno);
        return wav_source();
    }
    return open_wav_file(fd);
}

// The line for an input refused as a sound.
batch_outcome refused_input(const std::string &in_name, const wav_load &refusal)
{
    std::string text = in_name + ": " + refusal.why;
    if (!refusal.detail.empty())
        text += " " + refusal.detail;
    return failed(text);
}

// Where the batch writes: opt.out, or for "-" a file in a private folder of its own, named for
// its format, whose extension the save plan is made from, sent to standard output once it is
// whole and the folder removed.
class batch_output {
public:
    explicit batch_output(const batch_options &opt) : opt_(opt), saved_at_(opt.out) {}

    bool to_stdout() const { return is_standard_stream(opt_.out); }
    // Makes the folder for standard output. Returns "" on success, else the line's reason.
    std::string prepare()
    {
        if (!to_stdout())
            return std::string();
        if (const int err = folder_.make())
            return "cannot write standard output: no folder for it in " + temporary_folder() + ": " +
                   std::strerror(err);
        saved_at_ = folder_.path() + "/sound." + (opt_.type.empty() ? std::string("wav") : opt_.type);
        return std::string();
    }
    // The file the save writes.
    const std::string &saved_at() const { return saved_at_; }
    // The line's reason for the save's failure `why`.
    std::string failure(const std::string &why) const
    {
        return "cannot write " + (to_stdout() ? std::string("standard output") : escaped_name(opt_.out)) + ": " + why;
    }
    // Once the file is saved, sends it on to standard output where the batch writes there.
    // Returns "" on success, else the line's reason.
    std::string deliver()
    {
        if (!to_stdout())
            return std::string();
        const int fd = ::open(saved_at_.c_str(), O_RDONLY | O_CLOEXEC);
        folder_.remove();
        if (fd < 0)
            return std::string("cannot write standard output: ") + std::strerror(errno);
        const int err = send_whole_file(fd, STDOUT_FILENO);
        ::close(fd);
        return err == 0 ? std::string() : std::string("cannot write standard output: ") + std::strerror(err);
    }

private:
    const batch_options &opt_;
    private_folder folder_;
    std::string saved_at_;
};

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

namespace {

// What came of one go through the input, made for the frames it was thought to hold: the batch's
// outcome, or the frames it turned out to hold where they were others (a compressed file's header
// may promise more than it gives), for which the go is then made again.
struct go_outcome {
    batch_outcome done;
    bool other_length = false;
    uint64_t frames = 0;
};

// The batch over an input read a block of frames at a time: the fitting gain, where it is asked
// for, from a first read of the range; then each block read, the range's frames in it twisted
// and the block written, while the next block is read on a second thread, so that no more than
// two blocks of the sound are ever in memory.
class batch_stream {
public:
    // `blocks`: room for two blocks of `block_frames` frames of the reader's form.
    batch_stream(const batch_options &opt, wav_reader &reader, void *blocks, uint32_t block_frames)
        : opt_(opt), reader_(reader), blocks_(static_cast<unsigned char *>(blocks)), block_frames_(block_frames),
          frame_bytes_(reader.form().frame_bytes()), in_name_(shown_name(opt.in, "standard input")),
          out_name_(shown_name(opt.out, "standard output"))
    {
    }
    // One go for an input of `len_frames` frames.
    go_outcome go(uint64_t len_frames);

private:
    // Reads the input on from where it is, a block at a time, each block read on a second thread
    // while use(at, frames, values) takes the one before (the block's first frame, its frames,
    // fewer than a block at the end of the input, and their values), until the input ends, the
    // frames read reach `until`, or `use` returns false.
    template <typename Use>
    void each_block(uint64_t until, const Use &use);
    // The range's frames in the block `values` that begins at frame `at` and holds `frames`:
    // false when there are none, else their steps within the range and where the first one lies.
    bool range_part(frame_range range, uint64_t at, uint64_t frames, unsigned char *values, uint64_t &step_begin,
                    uint64_t &step_end, void *&first) const;
    // Reads what is left of the input and tells whether it ended as a read of the whole would
    // with `len_frames` frames: else `out` has the refusal, or the frames it held.
    bool ended_well(uint64_t len_frames, go_outcome &out);
    // The fitting gain's first read, over the input up to the range's end.
    bool search_gain(twist_plan_search &search, frame_range range, uint64_t len_frames, go_outcome &out);
    // The second read: each block twisted and written.
    go_outcome twist_and_write(frame_range range, const twist_plan &plan, uint64_t len_frames);
    // The line of a batch done.
    batch_outcome done_line(frame_range range, const save_plan &plan, uint64_t clipped, float gain,
                            const save_report &report) const;

    const batch_options &opt_;
    wav_reader &reader_;
    unsigned char *blocks_;
    uint32_t block_frames_;
    std::size_t frame_bytes_;
    std::string in_name_;
    std::string out_name_;
};

template <typename Use>
void batch_stream::each_block(uint64_t until, const Use &use)
{
    unsigned char *const blocks[2] = {blocks_, blocks_ + std::size_t{block_frames_} * frame_bytes_};
    uint64_t at = reader_.frames_read();
    uint64_t frames = reader_.read(blocks[0], block_frames_);
    for (unsigned k = 0;; k ^= 1) {
        const bool more = frames == block_frames_ && at + frames < until;
        uint64_t next_frames = 0;
        second_thread ahead;
        if (more)
            ahead.run([&] { next_frames = reader_.read(blocks[k ^ 1], block_frames_); });
        const bool going = use(at, frames, blocks[k]);
        ahead.join();
        if (!more || !going)
            return;
        at += frames;
        frames = next_frames;
    }
}

bool batch_stream::range_part(frame_range range, uint64_t at, uint64_t frames, unsigned char *values,
                              uint64_t &step_begin, uint64_t &step_end, void *&first) const
{
    const uint64_t begin = std::max<uint64_t>(at, range.first);
    const uint64_t end = std::min<uint64_t>(at + frames, range.end);
    if (end <= begin)
        return false;
    step_begin = begin - range.first;
    step_end = end - range.first;
    first = values + (begin - at) * frame_bytes_;
    return true;
}

bool batch_stream::ended_well(uint64_t len_frames, go_outcome &out)
{
    each_block(UINT64_MAX, [](uint64_t, uint64_t, unsigned char *) { return true; });
    const wav_load refusal = reader_.end_refusal();
    if (!refusal.why.empty()) {
        out.done = refused_input(in_name_, refusal);
        return false;
    }
    if (reader_.frames_read() != len_frames) {
        out.other_length = true;
        out.frames = reader_.frames_read();
        return false;
    }
    return true;
}

bool batch_stream::search_gain(twist_plan_search &search, frame_range range, uint64_t len_frames, go_outcome &out)
{
    each_block(range.end, [&](uint64_t at, uint64_t frames, unsigned char *values) {
        uint64_t step_begin = 0, step_end = 0;
        void *first = nullptr;
        if (range_part(range, at, frames, values, step_begin, step_end, first))
            search.take(first, step_begin, step_end);
        return true;
    });
    if (reader_.frames_read() < range.end)
        return ended_well(len_frames, out);  // the input ended before the range did
    if (!reader_.rewind()) {
        out.done = refused_input(in_name_, reader_.refusal());
        return false;
    }
    return true;
}

go_outcome batch_stream::go(uint64_t len_frames)
{
    const int rate = reader_.kind().rate;
    const auto len = static_cast<uint32_t>(len_frames);
    const frame_range range = batch_range(opt_.from, opt_.to, rate, len);
    go_outcome out;
    if (range.frames() == 0) {
        if (ended_well(len_frames, out))
            out.done = failed(in_name_ + ": nothing to twist from " + seconds_text(opt_.from) + " s to " +
                              seconds_text(opt_.to) + " s: the sound lasts " + format_time(len, rate) + " (" +
                              std::to_string(len) + " frames)");
        return out;
    }
    twist_plan_search search(reader_.form(), range, opt_.twist, rate);
    if (search.needs_values() && !search_gain(search, range, len_frames, out))
        return out;
    return twist_and_write(range, search.plan(), len_frames);
}

go_outcome batch_stream::twist_and_write(frame_range range, const twist_plan &plan, uint64_t len_frames)
{
    const int rate = reader_.kind().rate;
    go_outcome out;
    // Standard output is saved first to a file in a folder of its own, named for its format.
    batch_output output(opt_);
    std::string failure = output.prepare();
    const bool onto_input = !is_standard_stream(opt_.in) && !is_standard_stream(opt_.out) && same_file(opt_.in, opt_.out);
    const save_plan plan_of_save =
        plan_save(output.saved_at(), reader_.form(), len_frames, rate, reader_.kind(), onto_input);
    sound_file_writer writer;
    if (failure.empty()) {
        const std::string why = writer.begin(reader_.form(), len_frames, rate, output.saved_at().c_str(),
                                             plan_of_save, reader_.tags(), reader_.meta());
        if (!why.empty())
            failure = output.failure(why);
    }
    // What the whole read would refuse, or find of another length, is said before any failure
    // of the save: the whole sound was once read before it was saved.
    uint64_t clipped = 0;
    if (failure.empty())
        each_block(UINT64_MAX, [&](uint64_t at, uint64_t frames, unsigned char *values) {
            uint64_t step_begin = 0, step_end = 0;
            void *first = nullptr;
            if (range_part(range, at, frames, values, step_begin, step_end, first))
                clipped += twist_stretch(reader_.form(), plan, first, step_begin, step_end);
            const std::string why = frames > 0 ? writer.write(values, frames) : std::string();
            if (!why.empty())
                failure = output.failure(why);
            return why.empty();
        });
    if (!ended_well(len_frames, out))
        return out;
    if (failure.empty()) {
        const std::string why = writer.finish();
        failure = why.empty() ? output.deliver() : output.failure(why);
    }
    out.done = failure.empty() ? done_line(range, plan_of_save, clipped, plan.gain, writer.report()) : failed(failure);
    return out;
}

batch_outcome batch_stream::done_line(frame_range range, const save_plan &plan, uint64_t clipped, float gain,
                                      const save_report &report) const
{
    const int rate = reader_.kind().rate;
    std::string line = "Twisted " + format_time(range.first, rate) + " to " + format_time(range.end, rate) +
                       " (frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ") of " +
                       in_name_;
    if (reader_.kind().channels == 1)
        line += " (mono, made stereo)";
    line += " into " + out_name_;
    if (!plan.note.empty())
        line += " (" + plan.note + ")";
    // Where the save clipped values too, the twist's count says it is the twist's.
    const uint64_t clamped = report.clamped;
    line += ": " + wav_messages::clipped_values_text(clipped) + (clamped > 0 ? " by the twist" : "");
    if (opt_.twist.fit)
        line += ", gain " + wav_messages::gain_text(gain);
    if (clamped > 0)
        line += ", " + wav_messages::clipped_on_saving_text(clamped);
    if (!wav_messages::save_notes_text(report).empty())
        line += ", " + wav_messages::save_notes_text(report);
    return {exit_done, line};
}

// How many goes the input may take to settle its length: the first finds the frames it holds
// where they are not those its header promised, the second is made for them.
constexpr int most_goes = 3;

}  // namespace

batch_outcome run_batch(const batch_options &opt, uint32_t block_frames)
{
    const std::string in_name = shown_name(opt.in, "standard input");
    // Before any file is opened, which would take the number of a standard output that is closed.
    if (is_standard_stream(opt.out))
        if (const int err = stream_open(STDOUT_FILENO))
            return failed(std::string("cannot write standard output: ") + std::strerror(err));
    // Every file the window opens, converted without a question: a mono file is made stereo.
    std::string failure;
    wav_reader reader(open_input(opt.in, failure));
    if (!failure.empty())
        return failed(failure);
    if (!reader.ok())
        return refused_input(in_name, reader.refusal());
    const value_storage blocks = value_storage::allocate(reader.form(), 2 * uint64_t{block_frames});
    if (!blocks)
        return refused_input(in_name, wav_messages::out_of_memory());
    batch_stream stream(opt, reader, blocks.data(), block_frames);
    uint64_t len_frames = reader.most_frames();
    for (int go = 1;; ++go) {
        const go_outcome out = stream.go(len_frames);
        if (!out.other_length)
            return out.done;
        if (go == most_goes)
            return refused_input(in_name, wav_messages::changed_while_read(reader.name()));
        if (!reader.rewind())
            return refused_input(in_name, reader.refusal());
        len_frames = out.frames;
    }
}
