// SPDX-License-Identifier: GPL-3.0-or-later
// The batch mode reads, twists and writes a block of frames at a time: for every kind of input
// and output, every course and option, its file is byte for byte, and its line word for word,
// what the whole sound loaded into a document, twisted there and saved gives. The fixtures are
// long enough for several blocks, with a block's edge inside the range and inside each fade.
#include "batch.h"

#include "document.h"
#include "file_meta.h"
#include "path_name.h"
#include "save_plan.h"
#include "sound_fixtures.h"
#include "wav_fixtures.h"
#include "wav_messages.h"
#include "wavfile.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using namespace wavfix;

namespace {

// An odd count, so that a range to the end is made even; more than two of the writer's blocks
// (65536 frames), which a stretch of 70001 frames fills and passes.
constexpr uint32_t fixture_frames = 150001;

// Blocks of 4000 frames at 8 kHz: a range from 0.49 s (frame 3920) to 4.01 s (frame 32080) has
// a block's edge 80 frames into its rising fade and 80 frames before its end, within the falling
// one, and seven more between; the odd blocks' edges fall elsewhere.
constexpr uint32_t block_sizes[] = {4000, 4001, 70001, batch_block_frames};

const wav_tags fixture_tags = {
    {SF_STR_TITLE, "Streamed"},
    {SF_STR_ARTIST, "Someone"},
    {SF_STR_COMMENT, "for the streaming batch test"},
};

// Cue points and a broadcast chunk, for the containers that keep them.
file_meta fixture_meta(int rate)
{
    file_meta meta;
    meta.cues = {{1, static_cast<uint32_t>(rate), 0x61746164, 0, 0, static_cast<uint32_t>(rate), "one"},
                 {2, static_cast<uint32_t>(3 * rate), 0x61746164, 0, 0, static_cast<uint32_t>(3 * rate), ""}};
    broadcast_info bext;
    bext.description = "a streamed twist";
    bext.originator = "the test";
    meta.broadcast = bext;
    return meta;
}

// Where a quiet input is loud: around the block edges in the fades of the range from 0.49 s to
// 4.01 s, so that the largest turned values, which the fitting gain comes from, lie in its fades.
bool loud_frame(std::size_t frame)
{
    return (frame >= 3920 && frame < 4080) || (frame >= 31920 && frame < 32080);
}

// Writes the input: `channels` of values that reach all over the encoding's range (a tone for
// lossy encodings), or with `quiet` a sixteenth of that but where loud_frame, with the tags, and
// the cue points and broadcast chunk where it keeps them.
void write_input(const std::string &path, int format, int channels, int rate, bool quiet)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    for (const wav_tag &t : fixture_tags)
        sf_set_string(sf, t.type, t.text.c_str());
    write_file_meta(sf, format & SF_FORMAT_TYPEMASK, fixture_meta(rate));
    const int subformat = format & SF_FORMAT_SUBMASK;
    const std::size_t count = std::size_t{fixture_frames} * static_cast<std::size_t>(channels);
    sf_count_t written = 0;
    if (lossy_encoding(subformat)) {
        const std::vector<float> v = soundfix::tone_signal(fixture_frames, channels);
        written = sf_writef_float(sf, v.data(), fixture_frames);
    } else if (subformat == SF_FORMAT_FLOAT) {
        std::vector<float> v = soundfix::float_signal(count);
        for (std::size_t k = 0; quiet && k < count; ++k)
            v[k] = loud_frame(k / static_cast<std::size_t>(channels)) ? v[k] : v[k] / 16;
        written = sf_writef_float(sf, v.data(), fixture_frames);
    } else {
        // Integers in the top bits, as libsndfile takes them: every encoding's range reached.
        std::vector<int> v;
        for (int32_t x : wide_signal(count, 32))
            v.push_back(quiet && !loud_frame(v.size() / static_cast<std::size_t>(channels)) ? x / 16 : x);
        written = sf_writef_int(sf, v.data(), fixture_frames);
    }
    sf_close(sf);
    ASSERT_EQ(written, static_cast<sf_count_t>(fixture_frames));
}

// How the batch's lines name a file.
std::string shown(const std::string &file, const char *stream)
{
    return file == "-" ? std::string(stream) : escaped_name(file);
}

// The batch as it was before it streamed: the whole input loaded into a document, the range
// twisted there, and the document saved, with the line it said. It reads `in_path` for opt.in
// and saves to `out_path` for opt.out ("sound." and the type for standard output), the lines
// naming them as opt does.
std::string whole_document_batch(const batch_options &opt, const std::string &in_path, const std::string &out_path)
{
    const bool onto_input = opt.in != "-" && opt.out == opt.in;
    document doc;
    doc.set_save_only();
    doc.take(read_wav(open_wav(in_path.c_str())));
    if (!doc.loaded())
        return "not loaded";
    const uint32_t len = doc.frames();
    const int rate = doc.rate_hz();
    const frame_range range = batch_range(opt.from, opt.to, rate, len);
    const document::twist_outcome twisted = doc.twist(range, opt.twist);
    const save_plan plan = plan_save(out_path, doc.form(), len, rate, doc.kind(), onto_input);
    save_report report;
    const std::string failure = doc.save_as(out_path, plan, report);
    if (!failure.empty())
        return "cannot write: " + failure;
    std::string line = "Twisted " + format_time(range.first, rate) + " to " + format_time(range.end, rate) +
                       " (frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ") of " +
                       shown(opt.in, "standard input");
    if (doc.kind().channels == 1)
        line += " (mono, made stereo)";
    line += " into " + shown(opt.out, "standard output");
    if (!plan.note.empty())
        line += " (" + plan.note + ")";
    line += ": " + wav_messages::clipped_values_text(twisted.clipped) + (report.clamped > 0 ? " by the twist" : "");
    if (opt.twist.fit)
        line += ", gain " + wav_messages::gain_text(twisted.gain);
    if (report.clamped > 0)
        line += ", " + wav_messages::clipped_on_saving_text(report.clamped);
    if (!wav_messages::save_notes_text(report).empty())
        line += ", " + wav_messages::save_notes_text(report);
    return line;
}

// A saved file with what libsndfile takes from the clock blanked, so that two saves of one sound
// made seconds apart compare equal: each Ogg page's stream serial number and checksum (each
// stream gets a serial number of its own, from the clock), and the time in a float file's PEAK
// chunk (its id, its size, its version, then the time, in the header's first 4 KiB).
bytes without_the_clock(bytes file)
{
    auto blank = [&file](std::size_t from, std::size_t to) {
        std::fill(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to), 0);
    };
    for (std::size_t at = 0; at + 16 <= std::min<std::size_t>(file.size(), 4096); ++at)
        if (std::memcmp(&file[at], "PEAK", 4) == 0)
            blank(at + 12, at + 16);
    for (std::size_t page = 0; page + 27 <= file.size() && std::memcmp(&file[page], "OggS", 4) == 0;) {
        const std::size_t segments = file[page + 26];
        if (page + 27 + segments > file.size())
            break;
        std::size_t body = 0;
        for (std::size_t k = 0; k < segments; ++k)
            body += file[page + 27 + k];
        blank(page + 14, page + 18);
        blank(page + 22, page + 26);
        page += 27 + segments + body;
    }
    return file;
}

command_line parse(const std::vector<std::string> &args)
{
    std::vector<const char *> argv{"twirlix", "--twist"};
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// A standard stream (0 or 1) put on a file while it lives, then given back.
class stream_on_file {
public:
    stream_on_file(int stream, const std::string &path, int flags) : stream_(stream), saved_(::dup(stream))
    {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
        ::dup2(fd, stream_);
        ::close(fd);
    }
    ~stream_on_file()
    {
        ::dup2(saved_, stream_);
        ::close(saved_);
    }

private:
    int stream_;
    int saved_;
};

struct stream_case {
    const char *name;
    int in_format;
    int channels;
    int rate;
    const char *in_file;   // in the folder; "-": that file on standard input
    const char *out_file;  // in the folder; "-": standard output (--type among the options)
    std::vector<std::string> options;
    bool quiet = false;    // loud only about the block edges in the range's fades
    bool cut_short = false;  // the file cut to two thirds: fewer frames than its header promises
};

constexpr int wav = SF_FORMAT_WAV;
const std::vector<std::string> range_with_edges = {"--from", "0.49", "--to", "4.01"};

std::vector<std::string> with_range(std::vector<std::string> more)
{
    std::vector<std::string> options = range_with_edges;
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

const stream_case stream_cases[] = {
    {"pcm16_linear", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav", with_range({})},
    {"pcm16_smooth_left_3_rotations", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav",
     with_range({"--smooth", "--left", "--rotations", "3"})},
    {"pcm16_there_and_back_fade", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav",
     with_range({"--there-and-back", "--fade", "20"})},
    {"pcm16_fit", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav", with_range({"--fit"})},
    {"pcm16_fit_fade_drawn", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav",
     with_range({"--fit", "--fade", "50", "--course", "0:0,0.3:200,0.6:-90,1:540"})},
    {"pcm16_to_past_the_end", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav",
     {"--from", "3", "--to", "99", "--fade", "10"}},
    {"pcm16_mono_made_stereo_into_flac", wav | SF_FORMAT_PCM_16, 1, 8000, "in.wav", "out.flac",
     with_range({"--fade", "20", "--left"})},
    {"pcm16_fit_loudest_in_the_fades", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.wav",
     with_range({"--fit", "--fade", "20"}), true},
    {"pcm24_fit_loudest_in_the_fades", wav | SF_FORMAT_PCM_24, 2, 8000, "in.wav", "out.wav",
     with_range({"--fit", "--fade", "20", "--there-and-back"}), true},
    {"float_fit_loudest_in_the_fades", wav | SF_FORMAT_FLOAT, 2, 8000, "in.wav", "out.wav",
     with_range({"--fit", "--fade", "20", "--smooth"}), true},
    {"pcm24_fade_fit", wav | SF_FORMAT_PCM_24, 2, 8000, "in.wav", "out.wav", with_range({"--fade", "20", "--fit"})},
    {"pcm24_into_flac_8_rotations", wav | SF_FORMAT_PCM_24, 2, 8000, "in.wav", "out.flac",
     with_range({"--rotations", "8", "--smooth", "--there-and-back"})},
    {"aiff24_mono_into_caf", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 8000, "in.aiff", "out.caf",
     with_range({"--fade", "5"})},
    {"pcm32_into_aiff_fit", wav | SF_FORMAT_PCM_32, 2, 8000, "in.wav", "out.aiff", with_range({"--fit"})},
    {"float_beyond_full_scale", wav | SF_FORMAT_FLOAT, 2, 8000, "in.wav", "out.wav",
     with_range({"--fade", "20"})},
    {"float_fit_into_w64", wav | SF_FORMAT_FLOAT, 2, 8000, "in.wav", "out.w64", with_range({"--fit", "--fade", "50"})},
    {"float_dithered_into_flac", wav | SF_FORMAT_FLOAT, 2, 8000, "in.wav", "out.flac",
     with_range({"--fade", "20", "--fit"})},
    {"float_mono_into_rf64", wav | SF_FORMAT_FLOAT, 1, 8000, "in.wav", "out.rf64", with_range({"--smooth"})},
    {"pcm16_into_ogg", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.ogg", with_range({"--fade", "20"})},
    {"pcm16_into_mp3", wav | SF_FORMAT_PCM_16, 2, 8000, "in.wav", "out.mp3", with_range({"--fit"})},
    {"float_into_opus", wav | SF_FORMAT_FLOAT, 2, 48000, "in.wav", "out.opus",
     {"--from", "0.0815", "--to", "0.668", "--fade", "5"}},
    {"flac16_into_wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, "in.flac", "out.wav",
     with_range({"--fade", "20", "--fit"})},
    {"mp3_into_flac", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1, 8000, "in.mp3", "out.flac",
     with_range({"--fit", "--fade", "10"})},
    {"flac_cut_short_to_past_its_end", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 8000, "in.flac", "out.wav",
     {"--from", "1", "--to", "99", "--fade", "20", "--fit"}, false, true},
    {"ogg_into_wav", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 8000, "in.ogg", "out.wav", with_range({"--left"})},
    {"onto_the_input_itself", wav | SF_FORMAT_PCM_24, 2, 8000, "in.wav", "in.wav", with_range({"--fade", "20"})},
    {"standard_input_to_standard_output_as_flac", wav | SF_FORMAT_PCM_24, 2, 8000, "-", "-",
     with_range({"--fit", "--fade", "20", "--type", "flac"})},
    {"standard_output_as_wav", wav | SF_FORMAT_FLOAT, 2, 8000, "in.wav", "-", with_range({"--fade", "20"})},
    {"standard_input_mono", wav | SF_FORMAT_PCM_16, 1, 8000, "-", "out.wav", with_range({"--fit"})},
};

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class BatchStream : public ::testing::TestWithParam<stream_case> {
protected:
    scratch_folder folder;

    bool from_stdin() const { return std::string(GetParam().in_file) == "-"; }
    bool to_stdout() const { return std::string(GetParam().out_file) == "-"; }
    // The case's options as the command line gives them, the files named in the folder.
    batch_options options() const
    {
        const stream_case &c = GetParam();
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {from_stdin() ? "-" : folder.file(c.in_file), "-o",
                                 to_stdout() ? "-" : folder.file(c.out_file)});
        const command_line cl = parse(args);
        EXPECT_EQ(cl.mode, command_line::twist) << cl.error;
        return cl.batch;
    }

    // The batch run with blocks of `block_frames` on the input `source` (a copy of it in the
    // folder, or standard input reading it); gives its line and its output's bytes.
    std::string streamed(const std::string &source, uint32_t block_frames, bytes &output)
    {
        const batch_options opt = options();
        if (!from_stdin())
            write_file(opt.in, read_file(source));
        const std::string out_path = to_stdout() ? folder.file("stdout") : opt.out;
        batch_outcome done;
        {
            std::unique_ptr<stream_on_file> in, out;
            if (from_stdin())
                in = std::make_unique<stream_on_file>(STDIN_FILENO, source, O_RDONLY);
            if (to_stdout())
                out = std::make_unique<stream_on_file>(STDOUT_FILENO, out_path, O_WRONLY | O_CREAT | O_TRUNC);
            done = run_batch(opt, block_frames);
        }
        EXPECT_EQ(done.status, 0) << done.line;
        output = without_the_clock(read_file(out_path));
        return done.line;
    }
};

TEST_P(BatchStream, WritesWhatTheWholeDocumentWrites)
{
    const stream_case &c = GetParam();
    const std::string extension = from_stdin() ? ".wav" : std::string(c.in_file).substr(2);
    const std::string source = folder.file("source" + extension);
    write_input(source, c.in_format, c.channels, c.rate, c.quiet);
    if (c.cut_short) {
        bytes file = read_file(source);
        file.resize(file.size() * 2 / 3);
        write_file(source, file);
    }

    // The whole document's batch on a copy of the input, saved where standard output's file
    // would be, or beside the streamed output; onto the copy itself where the output is the input.
    const batch_options opt = options();
    const std::string whole_in = folder.file("whole" + extension);
    write_file(whole_in, read_file(source));
    const bool onto_input = !from_stdin() && opt.in == opt.out;
    const std::string whole_out = onto_input   ? whole_in
                                  : to_stdout() ? folder.file("sound." + (opt.type.empty() ? "wav" : opt.type))
                                                : folder.file("whole." + std::string(c.out_file).substr(4));
    const std::string whole_line = whole_document_batch(opt, whole_in, whole_out);
    const bytes whole_bytes = without_the_clock(read_file(whole_out));
    ASSERT_FALSE(whole_bytes.empty()) << whole_line;

    for (uint32_t block_frames : block_sizes) {
        SCOPED_TRACE("blocks of " + std::to_string(block_frames) + " frames");
        bytes output;
        EXPECT_EQ(streamed(source, block_frames, output), whole_line);
        EXPECT_EQ(output.size(), whole_bytes.size());
        EXPECT_TRUE(output == whole_bytes) << "the output differs from the whole document's";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, BatchStream, ::testing::ValuesIn(stream_cases),
                         [](const auto &named) { return std::string(named.param.name); });

// What /proc/self/status says of this process, in KiB: `field` is "VmHWM" (the peak resident
// memory) or "VmRSS"; -1 where it cannot be read.
long status_kib(const std::string &field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// A 24-bit input whose values would take 96 MiB held whole is twisted with keep under full scale
// and fades, into FLAC, in well under 64 MiB more than the process held before: the peak
// resident memory is set back to what is resident now (clear_refs), then read after the batch.
TEST(BatchStreamMemory, ALongFileTakesAFewBlocksOfMemory)
{
    constexpr uint32_t long_frames = 12u << 20;
    scratch_folder folder;
    const std::string in = folder.file("long.wav"), out = folder.file("long.flac");
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE *sf = sf_open(in.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    const std::vector<int32_t> stretch = wide_signal(2 * 65536, 32);
    for (uint32_t done = 0; done < long_frames; done += 65536)
        ASSERT_EQ(sf_writef_int(sf, stretch.data(), 65536), 65536);
    sf_close(sf);

    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.close();
        if (!clear)
            GTEST_SKIP() << "this system cannot set the peak resident memory back";
    }
    const long before_kib = status_kib("VmRSS");
    const command_line cl = parse({"--from", "1", "--to", "250", "--fit", "--fade", "20", in, "-o", out});
    ASSERT_EQ(cl.mode, command_line::twist) << cl.error;
    const batch_outcome done = run_batch(cl.batch);
    const long peak_kib = status_kib("VmHWM");
    ASSERT_EQ(done.status, 0) << done.line;
    ASSERT_GT(before_kib, 0);
    const long whole_kib = long{long_frames} * 8 / 1024;
    EXPECT_LT(peak_kib - before_kib, 64 * 1024) << "the sound's values take " << whole_kib << " KiB";
    SF_INFO written{};
    SNDFILE *back = sf_open(out.c_str(), SFM_READ, &written);
    ASSERT_NE(back, nullptr) << sf_strerror(nullptr);
    sf_close(back);
    EXPECT_EQ(written.frames, sf_count_t{long_frames});
}

}  // namespace
