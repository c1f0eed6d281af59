#include "batch.h"

#include "document.h"
#include "file_identity.h"
#include "save_plan.h"
#include "wav_messages.h"
#include "wavfile.h"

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
    return {1, "twirlix: " + text};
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
    // Every file the window opens, converted without a question: a mono file is made stereo.
    wav_load loaded = read_wav(open_wav(opt.in.c_str()));
    if (!loaded.sound) {
        std::string text = opt.in + ": " + loaded.why;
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
        return failed(opt.in + ": nothing to twist from " + seconds_text(opt.from) + " s to " +
                      seconds_text(opt.to) + " s: the sound lasts " + format_time(len, rate) + " (" +
                      std::to_string(len) + " frames)");

    const document::twist_outcome twisted = doc.twist(range, opt.twist);
    const save_plan plan = plan_save(opt.out, doc.form(), len, rate, doc.kind(), same_file(opt.in, opt.out));
    uint64_t clamped = 0;
    const std::string failure = doc.save_as(opt.out, plan, &clamped);
    if (!failure.empty())
        return failed("cannot write " + opt.out + ": " + failure);
    std::string line = "Twisted " + format_time(range.first, rate) + " to " + format_time(range.end, rate) +
                       " (frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ") of " +
                       opt.in;
    if (doc.kind().channels == 1)
        line += " (mono, made stereo)";
    line += " into " + opt.out;
    if (!plan.note.empty())
        line += " (" + plan.note + ")";
    line += ": " + wav_messages::clipped_values_text(twisted.clipped);
    if (opt.twist.fit)
        line += ", gain " + wav_messages::gain_text(twisted.gain);
    if (clamped > 0)
        line += ", " + wav_messages::clamped_values_text(clamped);
    return {0, line};
}
