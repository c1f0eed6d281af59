/*
 * Carries out one twist from file to file without a window. The input is loaded whole, its seconds
 * are turned into a frame range, the samples are twisted in place in memory, and only then is the
 * output written. Each step that fails returns early with status 1 and one line of text, so a bad
 * input or an empty range ends the run before save_wav is called.
 */
#include "batch.h"

#include <allegro.h>

#include <memory>

#include "effect.h"
#include "wav_messages.h"
#include "wavfile.h"

namespace {

// Seconds as they were written, without trailing zeros: "1.5", "90", "0.25".
std::string seconds_text(const exact_seconds &s)
{
    std::string text = std::to_string(s.whole);
    if (s.atto != 0) {
        std::string fraction = std::to_string(s.atto);
        // The fraction counts units of 10^-18, so leading zeros must be put back: 0.05 s is held
        // as 50000000000000000, 17 digits, and would otherwise read as 0.5.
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
        // The clamp comes first, so even_frame is never given a frame past the end of the sound.
        return even_frame(f);
    };
    const uint32_t first = frame(from);
    uint32_t end = frame(to);
    // An end before the start becomes an empty range, which run_batch then reports.
    if (end < first)
        end = first;
    return {first, end};
}

batch_outcome run_batch(const batch_options &opt)
{
    const wav_load loaded = read_wav(opt.in.c_str());
    if (!loaded.sample) {
        std::string text = opt.in + ": " + loaded.why;
        if (!loaded.detail.empty())
            text += " " + loaded.detail;
        return failed(text);
    }
    const sample_ptr snd(loaded.sample);
    const auto len = static_cast<uint32_t>(snd->len);
    const frame_range range = batch_range(opt.from, opt.to, snd->freq, len);
    // Times that differ can still leave nothing: 0 to 0.00001 s at 44100 Hz puts both ends on
    // frame 0. A start past the end of the sound does so too.
    if (range.frames() == 0)
        return failed(opt.in + ": nothing to twist from " + seconds_text(opt.from) + " s to " +
                      seconds_text(opt.to) + " s: the sound lasts " + format_time(len, snd->freq) + " (" +
                      std::to_string(len) + " frames)");

    const uint64_t clipped = twist_frames(static_cast<uint16_t *>(snd->data), range, opt.twist);
    const std::string failure = save_wav(snd.get(), opt.out.c_str(), loaded.tags);
    if (!failure.empty())
        return failed("cannot write " + opt.out + ": " + failure);
    return {0, "Twisted " + format_time(range.first, snd->freq) + " to " + format_time(range.end, snd->freq) +
                   " (frames " + std::to_string(range.first) + " to " + std::to_string(range.end) + ") of " +
                   opt.in + " into " + opt.out + ": " + wav_messages::clipped_values_text(clipped)};
}
