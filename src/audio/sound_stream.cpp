// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_stream.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <system_error>
#include <vector>

namespace {

snd_pcm_t *as_pcm(void *p)
{
    return static_cast<snd_pcm_t *>(p);
}

// How often the thread looks at the device while a play goes on, and what it writes at a time.
constexpr auto feed_interval = std::chrono::milliseconds(5);
constexpr snd_pcm_uframes_t block_frames = 4096;
// While a preview plays: a new plan is taken at each block.
constexpr snd_pcm_uframes_t preview_block_frames = 512;
// A period of the device: a play starts once this much is written, and the device is refilled
// in steps of it.
constexpr unsigned period_us = 10'000;

snd_pcm_format_t alsa_format(device_format format)
{
    switch (format) {
    case device_format::s16: return SND_PCM_FORMAT_S16_LE;
    case device_format::s32: return SND_PCM_FORMAT_S32_LE;
    case device_format::float32: return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_S16_LE;
}

// Why the device `name` plays nothing, from ALSA's error `err`: "cannot play on hw:7: No such
// file or directory".
std::string cannot_play_on(const std::string &name, int err)
{
    return "cannot play on " + name + ": " + snd_strerror(err);
}

// `wanted` where the device `pcm` takes it, else s16, which every device takes.
device_format format_taken(snd_pcm_t *pcm, device_format wanted)
{
    // s16 is the fallback anyway, so the device is not asked about it.
    if (wanted == device_format::s16)
        return wanted;
    snd_pcm_hw_params_t *hw = nullptr;
    if (snd_pcm_hw_params_malloc(&hw) < 0)
        return device_format::s16;
    // snd_pcm_hw_params_any fills `hw` with all the device can do, and the test checks the format
    // against that without setting anything on the device.
    const bool takes = snd_pcm_hw_params_any(pcm, hw) >= 0 && snd_pcm_hw_params_test_format(pcm, hw, alsa_format(wanted)) == 0;
    snd_pcm_hw_params_free(hw);
    return takes ? wanted : device_format::s16;
}

}  // namespace

sound_stream::~sound_stream()
{
    // A std::thread destroyed while joinable ends the program, so the thread is told to quit and
    // joined first. No thread exists if nothing was ever started.
    if (thread_.joinable()) {
        ask(command::quit);
        thread_.join();
    }
}

std::string sound_stream::ask(command c)
{
    // Hands one command to the thread and blocks until run() has carried it out. The thread must
    // be running, or the wait would not end. `answered` is cleared under the same lock that sets
    // `next`, so an earlier answer cannot be taken for this one; the wait releases the mutex so
    // that run() can take the command.
    std::unique_lock<std::mutex> lock(requests_.mutex);
    requests_.next = c;
    requests_.answered = false;
    requests_.answer.clear();
    requests_.asked.notify_all();
    requests_.done.wait(lock, [this] { return requests_.answered; });
    return requests_.answer;
}

std::string sound_stream::start_thread()
{
    // The thread is made at the first start and serves the later ones too, waiting between plays.
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &e) {
            return std::string("no thread for the sound: ") + e.what();
        }
    }
    return "";
}

std::string sound_stream::start(held_values values, int rate_hz, play_plan plan)
{
    std::string why = start_thread();
    if (!why.empty())
        return why;
    {
        // The lock must be released before ask(), which locks the same mutex; std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> lock(requests_.mutex);
        requests_.play.values = values;
        requests_.play.rate_hz = rate_hz;
        requests_.play.plan = plan;
        requests_.play.preview = false;
    }
    return ask(command::start);
}

std::string sound_stream::start_preview(int rate_hz, const preview_source &source, const twist_plan &plan)
{
    std::string why = start_thread();
    if (!why.empty())
        return why;
    // The plan goes in before the command because begin_play makes the first blocks at once and
    // must find it there. This also turns off the noting of blocks left on by an earlier
    // performance.
    change_preview(plan);
    {
        std::lock_guard<std::mutex> lock(requests_.mutex);
        requests_.play.values = held_values();
        requests_.play.rate_hz = rate_hz;
        requests_.play.plan = play_plan{source.frames, true};
        requests_.play.preview = true;
        requests_.play.source = source;
    }
    return ask(command::start);
}

void sound_stream::change_preview(const twist_plan &plan)
{
    // The plan has a mutex of its own and no answer is awaited, so a caller is not held up by
    // device work. Of several plans set between two blocks, the last one counts.
    std::lock_guard<std::mutex> lock(preview_.mutex);
    preview_.plan = plan;
    preview_.changed = true;
    preview_.performing = false;
}

void sound_stream::perform(const twist_plan &plan, double degrees)
{
    std::lock_guard<std::mutex> lock(preview_.mutex);
    preview_.plan = plan;
    preview_.changed = true;
    preview_.performing = true;
    preview_.degrees = degrees;
}

std::vector<take_block> sound_stream::take_performed()
{
    std::vector<take_block> blocks;
    std::lock_guard<std::mutex> lock(preview_.mutex);
    // The swap hands over the notes and leaves an empty list in one short step, so no block is
    // lost or given twice between two looks.
    blocks.swap(preview_.performed);
    return blocks;
}

void sound_stream::use_device(const std::string &name)
{
    std::lock_guard<std::mutex> lock(requests_.mutex);
    requests_.play.device = name;
}

void sound_stream::stop()
{
    // Waits until the thread has ended the play, after which it no longer reads the caller's
    // values. Without a thread nothing can be playing, and ask() would have nobody to answer it.
    if (thread_.joinable())
        ask(command::stop);
}

void sound_stream::run()
{
    std::unique_lock<std::mutex> lock(requests_.mutex);
    for (;;) {
        // During a play the wait ends after feed_interval at the latest, so that the device is
        // refilled; when idle the thread sleeps until a command comes. The lock is held while
        // requests_ is read or changed and released for the device work, which uses play_ and
        // device_.
        if (play_.playing)
            requests_.asked.wait_for(lock, feed_interval, [this] { return requests_.next != command::none; });
        else
            requests_.asked.wait(lock, [this] { return requests_.next != command::none; });
        const command c = requests_.next;
        requests_.next = command::none;
        switch (c) {
        case command::none:
            lock.unlock();
            feed();
            lock.lock();
            // No answer is given here: a command may have arrived while feed() ran unlocked, and
            // its caller must not be released before the next pass carries it out.
            continue;
        case command::start: {
            // A copy, since requests_.play may be changed by another thread once the lock is
            // released.
            const play_request asked = requests_.play;
            lock.unlock();
            std::string why = begin_play(asked);
            lock.lock();
            requests_.answer = std::move(why);
            break;
        }
        case command::stop:
            lock.unlock();
            end_play();
            lock.lock();
            break;
        case command::quit:
            lock.unlock();
            end_play();
            close_device();
            lock.lock();
            requests_.answered = true;
            requests_.done.notify_all();
            return;
        }
        requests_.answered = true;
        requests_.done.notify_all();
    }
}

std::string sound_stream::open_device(const std::string &name, int rate_hz, device_format wanted)
{
    snd_pcm_t *pcm = nullptr;
    // Opened non-blocking, so that a full buffer makes a write return -EAGAIN instead of holding
    // up the thread, which also has to answer commands.
    int err = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return cannot_play_on(name, err);
    const device_format format = format_taken(pcm, wanted);
    // Two interleaved channels, with ALSA allowed to resample (the 1) where the hardware lacks the
    // rate; the latency is in microseconds, hence the factor 1000.
    err = snd_pcm_set_params(pcm, alsa_format(format), SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                             static_cast<unsigned>(rate_hz), 1, stream_buffer_ms * 1000);
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    if (err >= 0)
        err = snd_pcm_get_params(pcm, &buffer_frames, &period_frames);
    // Start as soon as a period is written, not once the whole buffer is.
    snd_pcm_sw_params_t *sw = nullptr;
    if (err >= 0)
        err = snd_pcm_sw_params_malloc(&sw);
    if (err >= 0) {
        // At 44100 Hz this is 44100 * 10000 / 1000000 = 441 frames. Where the buffer is not longer
        // than that, the threshold is 1 and the first write starts the device.
        const snd_pcm_uframes_t start_frames = static_cast<snd_pcm_uframes_t>(rate_hz) * period_us / 1'000'000;
        err = snd_pcm_sw_params_current(pcm, sw);
        if (err >= 0)
            err = snd_pcm_sw_params_set_start_threshold(pcm, sw, start_frames < buffer_frames ? start_frames : 1);
        if (err >= 0)
            err = snd_pcm_sw_params(pcm, sw);
        snd_pcm_sw_params_free(sw);
    }
    if (err < 0) {
        snd_pcm_close(pcm);
        return cannot_play_on(name, err);
    }
    // device_ is filled in once every step has succeeded, so a failure leaves it without a device.
    // Both formats are kept: `format` is what blocks are written in, `wanted` what the next play
    // is compared with, so a device that fell back to s16 need not be reopened for the same
    // request.
    device_.pcm = pcm;
    device_.name = name;
    device_.rate_hz = rate_hz;
    device_.wanted = wanted;
    device_.format = format;
    return "";
}

void sound_stream::close_device()
{
    if (device_.pcm) {
        snd_pcm_close(as_pcm(device_.pcm));
        device_.pcm = nullptr;
        device_.name.clear();
        device_.rate_hz = 0;
    }
}

std::string sound_stream::begin_play(const play_request &asked)
{
    play_.source = asked.source;
    const int rate_hz = asked.rate_hz;
    const device_format wanted = format_for(asked.preview ? asked.source.form : asked.values.form);
    // The old play must be dropped before its device is closed or prepared again. An open device
    // is kept when name, rate and wanted format all match, which saves reopening it.
    end_play();
    if (device_.pcm && (device_.name != asked.device || device_.rate_hz != rate_hz || device_.wanted != wanted))
        close_device();
    if (!device_.pcm) {
        std::string why = open_device(asked.device, rate_hz, wanted);
        if (!why.empty())
            return why;
    }
    snd_pcm_t *pcm = as_pcm(device_.pcm);
    // Dropping a play leaves the PCM stopped, and it takes no frames again until it is prepared.
    int err = snd_pcm_prepare(pcm);
    if (err < 0) {
        // Copied because close_device() clears device_.name, which the message still needs.
        const std::string name = device_.name;
        close_device();
        return cannot_play_on(name, err);
    }
    play_.values = asked.values;
    play_.previewing = asked.preview;
    play_.rate_hz = rate_hz;
    play_.plan = asked.plan;
    play_.written_frames = 0;
    play_.source_done = false;
    heard_.finished.store(false);
    play_.playing = true;
    feed();  // the first blocks at once: the device starts with them
    return "";
}

void sound_stream::end_play()
{
    // Drop discards what the device still holds, so the sound stops at once instead of playing out
    // the buffer.
    if (device_.pcm && play_.playing)
        snd_pcm_drop(as_pcm(device_.pcm));
    play_.playing = false;
    play_.previewing = false;
    play_.values = held_values();
    // From here heard_frame() and heard_index() return -1, until a feed publishes a new reading.
    std::lock_guard<std::mutex> lock(heard_.mutex);
    heard_.reading.playing = false;
}

void sound_stream::feed()
{
    if (!play_.playing)
        return;
    snd_pcm_t *pcm = as_pcm(device_.pcm);
    // 8 bytes by 4096 frames is 32768 bytes, enough for a block in any of the three formats. It is
    // kept from one call to the next.
    static thread_local std::vector<unsigned char> block(8 * block_frames);  // the widest format's
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        // An underrun (the thread was held up longer than the buffer lasts) or a suspend: go on.
        if (snd_pcm_recover(pcm, static_cast<int>(avail), 1) < 0) {
            end_play();
            heard_.finished.store(true);
            return;
        }
        avail = snd_pcm_avail_update(pcm);
    }
    if (play_.previewing) {
        // No more than preview_queue_ms ahead of what is heard.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0)
            delay = 0;
        // At 48000 Hz each millisecond of the limit is 48 frames. When the device already holds
        // more than the limit, `most` is negative and the loop below writes nothing this time.
        const snd_pcm_sframes_t most =
            static_cast<snd_pcm_sframes_t>(play_.rate_hz) * preview_queue_ms / 1000 - delay;
        if (avail > most)
            avail = most;
    }
    // A shorter block lets a changed plan in sooner: 512 frames last about 11 ms at 48000 Hz, 4096
    // about 85 ms.
    const snd_pcm_uframes_t block_most = play_.previewing ? preview_block_frames : block_frames;
    while (avail > 0 && !play_.source_done) {
        const snd_pcm_uframes_t want = static_cast<snd_pcm_uframes_t>(avail) < block_most
                                           ? static_cast<snd_pcm_uframes_t>(avail) : block_most;
        const uint32_t n = make_block(block.data(), static_cast<uint32_t>(want));
        if (n == 0) {
            play_.source_done = true;
            break;
        }
        const snd_pcm_sframes_t put = snd_pcm_writei(pcm, block.data(), n);
        // The device has no room now. written_frames has not moved, so the next feed makes this
        // block again from the same frame; the same holds for the retry after a recovered error
        // below.
        if (put == -EAGAIN)
            break;
        if (put < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(put), 1) < 0)
                break;
            continue;
        }
        // The device may take fewer than n frames. Counting what it took makes the next block
        // begin right after them.
        play_.written_frames += static_cast<uint64_t>(put);
        avail -= put;
    }
    // Marks the end in the same pass that writes the last frame, without waiting for make_block to
    // return 0.
    if (!play_.plan.loop && play_.written_frames >= play_.plan.frames.frames())
        play_.source_done = true;
    if (play_.source_done && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm);  // a play shorter than the start threshold
    publish_heard();
    // All is written, but the play ends when it has been heard: once the device no longer runs, or
    // holds no more frames. Running dry at the end is therefore the normal finish, not an underrun
    // to recover from.
    if (play_.source_done) {
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t state = snd_pcm_state(pcm);
        if (state != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm, &delay) < 0 || delay <= 0) {
            end_play();
            heard_.finished.store(true);
        }
    }
}

uint32_t sound_stream::make_block(void *out, uint32_t count)
{
    if (!play_.previewing)
        return fill_play_block(play_.values, play_.plan, play_.written_frames, out, count, device_.format);
    {
        // The lock covers just the exchange of plan and notes; the twisting below works on
        // play_.twist, the thread's own copy, so change_preview() need not wait for it. Each note
        // pairs the block's first frame with the angle in force: whole blocks of 512 are noted at
        // 0, 512, 1024.
        std::lock_guard<std::mutex> lock(preview_.mutex);
        if (preview_.changed) {
            play_.twist = preview_.plan;
            play_.performing = preview_.performing;
            play_.performed_degrees = preview_.degrees;
            preview_.changed = false;
        }
        if (play_.performing)
            preview_.performed.push_back({play_.written_frames, play_.performed_degrees});
    }
    fill_preview_block(play_.source, play_.twist, play_.written_frames, out, count, play_.scratch, device_.format);
    return count;
}

void sound_stream::publish_heard()
{
    snd_pcm_sframes_t delay = 0;
    // Without a delay the position is unknown, so the last reading stands and heard_now() carries
    // it on by the clock.
    if (snd_pcm_delay(as_pcm(device_.pcm), &delay) < 0)
        return;
    const uint64_t held = delay > 0 ? static_cast<uint64_t>(delay) : 0;
    std::lock_guard<std::mutex> lock(heard_.mutex);
    heard_reading &h = heard_.reading;
    h.playing = true;
    h.plan = play_.plan;
    h.rate_hz = play_.rate_hz;
    // What is heard is what was written less what the device still holds: 4800 written and 960
    // held gives frame 3840.
    h.index = play_.written_frames > held ? play_.written_frames - held : 0;
    h.written = play_.written_frames;
    // Until the device runs, the first frame waits: no time passes for it.
    h.at = snd_pcm_state(as_pcm(device_.pcm)) == SND_PCM_STATE_RUNNING ? std::chrono::steady_clock::now()
                                                                       : std::chrono::steady_clock::time_point{};
}

int64_t sound_stream::heard_frame() const
{
    heard_reading h;
    uint64_t index = 0;
    if (!heard_now(h, index))
        return -1;
    // Keeps the index within what frame_of_play accepts for a play that does not loop.
    if (!h.plan.loop && index >= h.plan.frames.frames())
        index = h.plan.frames.frames() - 1;
    return frame_of_play(h.plan, index);
}

int64_t sound_stream::heard_index() const
{
    heard_reading h;
    uint64_t index = 0;
    if (!heard_now(h, index))
        return -1;
    // Not reduced to the loop's length: in a loop of 50 frames, 120 means the third pass.
    return static_cast<int64_t>(index);
}

// The last reading, and the play's frame heard now: the reading's, on by the time since, not past
// what the device was given. False when nothing plays.
bool sound_stream::heard_now(heard_reading &h, uint64_t &index) const
{
    {
        // The reading is copied whole, so its fields belong together, and the sums are done
        // without holding up the thread.
        std::lock_guard<std::mutex> lock(heard_.mutex);
        h = heard_.reading;
    }
    if (!h.playing)
        return false;
    index = h.index;
    // A zero time marks a device that was not running at the reading, so the index stands still.
    // Otherwise the time since is turned into frames: 5 ms at 48000 Hz is 5000 * 48000 / 1000000 =
    // 240.
    if (h.at != std::chrono::steady_clock::time_point{}) {
        const auto since = std::chrono::steady_clock::now() - h.at;
        index += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) *
                 static_cast<uint64_t>(h.rate_hz) / 1'000'000;
    }
    // If the thread feeds late, the clock could run past the frames given to the device; the last
    // one written is the limit, or 0 when none is.
    if (index >= h.written)
        index = h.written > 0 ? h.written - 1 : 0;
    return true;
}
