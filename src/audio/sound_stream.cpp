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

}  // namespace

sound_stream::~sound_stream()
{
    if (thread_.joinable()) {
        ask(command::quit);
        thread_.join();
    }
}

std::string sound_stream::ask(command c)
{
    std::unique_lock<std::mutex> lock(mutex_);
    command_ = c;
    answered_ = false;
    answer_.clear();
    asked_.notify_all();
    done_.wait(lock, [this] { return answered_; });
    return answer_;
}

std::string sound_stream::start_thread()
{
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &e) {
            return std::string("no thread for the sound: ") + e.what();
        }
    }
    return "";
}

std::string sound_stream::start(const uint16_t *values, int rate_hz, play_plan plan)
{
    std::string why = start_thread();
    if (!why.empty())
        return why;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_values_ = values;
        asked_rate_ = rate_hz;
        asked_plan_ = plan;
        asked_preview_ = false;
    }
    return ask(command::start);
}

std::string sound_stream::start_preview(int rate_hz, const preview_source &source, const twist_plan &plan)
{
    std::string why = start_thread();
    if (!why.empty())
        return why;
    change_preview(plan);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        asked_values_ = nullptr;
        asked_rate_ = rate_hz;
        asked_plan_ = play_plan{source.frames, true};
        asked_preview_ = true;
        asked_source_ = source;
    }
    return ask(command::start);
}

void sound_stream::change_preview(const twist_plan &plan)
{
    std::lock_guard<std::mutex> lock(preview_mutex_);
    preview_plan_ = plan;
    preview_changed_ = true;
}

void sound_stream::stop()
{
    if (thread_.joinable())
        ask(command::stop);
}

void sound_stream::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (playing_)
            asked_.wait_for(lock, feed_interval, [this] { return command_ != command::none; });
        else
            asked_.wait(lock, [this] { return command_ != command::none; });
        const command c = command_;
        command_ = command::none;
        switch (c) {
        case command::none:
            lock.unlock();
            feed();
            lock.lock();
            continue;
        case command::start: {
            const uint16_t *values = asked_values_;
            const int rate = asked_rate_;
            const play_plan plan = asked_plan_;
            const bool preview = asked_preview_;
            source_ = asked_source_;
            lock.unlock();
            std::string why = begin_play(values, rate, plan, preview);
            lock.lock();
            answer_ = std::move(why);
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
            answered_ = true;
            done_.notify_all();
            return;
        }
        answered_ = true;
        done_.notify_all();
    }
}

std::string sound_stream::open_device(int rate_hz)
{
    snd_pcm_t *pcm = nullptr;
    int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0)
        return snd_strerror(err);
    err = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                             static_cast<unsigned>(rate_hz), 1, stream_buffer_ms * 1000);
    snd_pcm_uframes_t buffer_frames = 0, period_frames = 0;
    if (err >= 0)
        err = snd_pcm_get_params(pcm, &buffer_frames, &period_frames);
    // Start as soon as a period is written, not once the whole buffer is.
    snd_pcm_sw_params_t *sw = nullptr;
    if (err >= 0)
        err = snd_pcm_sw_params_malloc(&sw);
    if (err >= 0) {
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
        return snd_strerror(err);
    }
    pcm_ = pcm;
    device_rate_ = rate_hz;
    return "";
}

void sound_stream::close_device()
{
    if (pcm_) {
        snd_pcm_close(as_pcm(pcm_));
        pcm_ = nullptr;
        device_rate_ = 0;
    }
}

std::string sound_stream::begin_play(const uint16_t *values, int rate_hz, play_plan plan, bool preview)
{
    end_play();
    if (pcm_ && device_rate_ != rate_hz)
        close_device();
    if (!pcm_) {
        std::string why = open_device(rate_hz);
        if (!why.empty())
            return why;
    }
    snd_pcm_t *pcm = as_pcm(pcm_);
    int err = snd_pcm_prepare(pcm);
    if (err < 0) {
        close_device();
        return snd_strerror(err);
    }
    values_ = values;
    previewing_ = preview;
    rate_hz_ = rate_hz;
    plan_ = plan;
    written_ = 0;
    source_done_ = false;
    finished_.store(false);
    playing_ = true;
    feed();  // the first blocks at once: the device starts with them
    return "";
}

void sound_stream::end_play()
{
    if (pcm_ && playing_)
        snd_pcm_drop(as_pcm(pcm_));
    playing_ = false;
    previewing_ = false;
    values_ = nullptr;
    std::lock_guard<std::mutex> lock(heard_mutex_);
    heard_.playing = false;
}

void sound_stream::feed()
{
    if (!playing_)
        return;
    snd_pcm_t *pcm = as_pcm(pcm_);
    static thread_local std::vector<int16_t> block(2 * block_frames);
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        // An underrun (the thread was held up longer than the buffer lasts) or a suspend: go on.
        if (snd_pcm_recover(pcm, static_cast<int>(avail), 1) < 0) {
            end_play();
            finished_.store(true);
            return;
        }
        avail = snd_pcm_avail_update(pcm);
    }
    if (previewing_) {
        // No more than preview_queue_ms ahead of what is heard.
        snd_pcm_sframes_t delay = 0;
        if (snd_pcm_delay(pcm, &delay) < 0 || delay < 0)
            delay = 0;
        const snd_pcm_sframes_t most = static_cast<snd_pcm_sframes_t>(rate_hz_) * preview_queue_ms / 1000 - delay;
        if (avail > most)
            avail = most;
    }
    const snd_pcm_uframes_t block_most = previewing_ ? preview_block_frames : block_frames;
    while (avail > 0 && !source_done_) {
        const snd_pcm_uframes_t want = static_cast<snd_pcm_uframes_t>(avail) < block_most
                                           ? static_cast<snd_pcm_uframes_t>(avail) : block_most;
        const uint32_t n = make_block(block.data(), static_cast<uint32_t>(want));
        if (n == 0) {
            source_done_ = true;
            break;
        }
        const snd_pcm_sframes_t put = snd_pcm_writei(pcm, block.data(), n);
        if (put == -EAGAIN)
            break;
        if (put < 0) {
            if (snd_pcm_recover(pcm, static_cast<int>(put), 1) < 0)
                break;
            continue;
        }
        written_ += static_cast<uint64_t>(put);
        avail -= put;
    }
    if (!plan_.loop && written_ >= plan_.frames.frames())
        source_done_ = true;
    if (source_done_ && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm);  // a play shorter than the start threshold
    publish_heard();
    if (source_done_) {
        snd_pcm_sframes_t delay = 0;
        const snd_pcm_state_t state = snd_pcm_state(pcm);
        if (state != SND_PCM_STATE_RUNNING || snd_pcm_delay(pcm, &delay) < 0 || delay <= 0) {
            end_play();
            finished_.store(true);
        }
    }
}

uint32_t sound_stream::make_block(int16_t *out, uint32_t count)
{
    if (!previewing_)
        return fill_play_block(values_, plan_, written_, out, count);
    {
        std::lock_guard<std::mutex> lock(preview_mutex_);
        if (preview_changed_) {
            twist_plan_ = preview_plan_;
            preview_changed_ = false;
        }
    }
    fill_preview_block(source_, twist_plan_, written_, out, count, scratch_);
    return count;
}

void sound_stream::publish_heard()
{
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(as_pcm(pcm_), &delay) < 0)
        return;
    const uint64_t held = delay > 0 ? static_cast<uint64_t>(delay) : 0;
    std::lock_guard<std::mutex> lock(heard_mutex_);
    heard_.playing = true;
    heard_.plan = plan_;
    heard_.rate_hz = rate_hz_;
    heard_.index = written_ > held ? written_ - held : 0;
    heard_.written = written_;
    // Until the device runs, the first frame waits: no time passes for it.
    heard_.at = snd_pcm_state(as_pcm(pcm_)) == SND_PCM_STATE_RUNNING ? std::chrono::steady_clock::now()
                                                                     : std::chrono::steady_clock::time_point{};
}

int64_t sound_stream::heard_frame() const
{
    std::lock_guard<std::mutex> lock(heard_mutex_);
    if (!heard_.playing)
        return -1;
    uint64_t index = heard_.index;
    if (heard_.at != std::chrono::steady_clock::time_point{}) {
        const auto since = std::chrono::steady_clock::now() - heard_.at;
        index += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) *
                 static_cast<uint64_t>(heard_.rate_hz) / 1'000'000;
    }
    if (index >= heard_.written)
        index = heard_.written > 0 ? heard_.written - 1 : 0;
    if (!heard_.plan.loop && index >= heard_.plan.frames.frames())
        index = heard_.plan.frames.frames() - 1;
    return frame_of_play(heard_.plan, index);
}
