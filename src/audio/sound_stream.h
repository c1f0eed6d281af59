// Sound played from a thread of its own, which does nothing else: it produces the play block by
// block from the sample's values just ahead of what the device plays and keeps ALSA's default
// device fed, so that a busy window, a stalled X server or a slow redraw never reach the sound.
// The device's buffer holds stream_buffer_ms of sound: the feeding thread can be held up that
// long before anything is lost. A play starts as soon as its first block is written.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback.h"

constexpr unsigned stream_buffer_ms = 500;
// What the device holds at most while a preview plays, and the frames made at a time then.
constexpr unsigned preview_queue_ms = 80;

class sound_stream {
public:
    sound_stream() = default;
    sound_stream(const sound_stream &) = delete;
    sound_stream &operator=(const sound_stream &) = delete;
    // Stops any play, closes the device and ends the thread.
    ~sound_stream();

    // Plays `plan` of `values` (interleaved unsigned 16-bit, left and right) at `rate_hz`. The
    // values must stay until stop() has returned. Returns "" once the play has started, else why
    // the device could not play it (nothing plays then).
    std::string start(const uint16_t *values, int rate_hz, play_plan plan);

    // Plays the preview of `source` (its loop twisted as `plan` says, block by block as the
    // device needs them) at `rate_hz`. While it plays the device is kept no more than
    // preview_queue_ms ahead of what is heard, so that a new plan is soon heard. The data must
    // stay as they are until stop() has returned.
    std::string start_preview(int rate_hz, const preview_source &source, const twist_plan &plan);
    // The preview goes on with `plan` from the next block the thread makes.
    void change_preview(const twist_plan &plan);

    // Silences the play at once. Once it returns the thread no longer reads the values.
    void stop();

    // The sample frame being heard: what the device has been given less what it still holds
    // (the latency it reports), as the thread last read them, and the time since. -1 when
    // nothing plays.
    int64_t heard_frame() const;

    // True once a play that does not loop has been heard to its end (it then stops of itself).
    bool finished() const { return finished_.load(); }

private:
    enum class command { none, start, stop, quit };
    std::string start_thread();  // "" once the thread runs, else why it cannot
    void run();
    std::string begin_play(const uint16_t *values, int rate_hz, play_plan plan, bool preview);
    uint32_t make_block(int16_t *out, uint32_t count);
    void end_play();
    std::string open_device(int rate_hz);
    void close_device();
    void feed();
    void publish_heard();
    std::string ask(command c);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable asked_, done_;
    command command_ = command::none;  // under mutex_: what the thread is asked to do next
    std::string answer_;               // under mutex_: the thread's answer to a start
    bool answered_ = false;
    const uint16_t *asked_values_ = nullptr;  // under mutex_: the play a start asks for
    int asked_rate_ = 0;
    play_plan asked_plan_{};
    bool asked_preview_ = false;
    preview_source asked_source_{};

    // The preview's plan: set by the program's thread, taken by the stream thread at each block.
    std::mutex preview_mutex_;
    twist_plan preview_plan_;
    bool preview_changed_ = false;

    // The thread's own.
    void *pcm_ = nullptr;  // snd_pcm_t
    int device_rate_ = 0;
    bool playing_ = false;
    const uint16_t *values_ = nullptr;
    int rate_hz_ = 0;
    play_plan plan_{};
    bool previewing_ = false;
    preview_source source_{};
    twist_plan twist_plan_;
    std::vector<unsigned char> scratch_;
    uint64_t written_ = 0;  // the play's frames given to the device
    bool source_done_ = false;

    // Read by the program's thread while the stream thread writes them.
    struct heard_reading {
        bool playing = false;
        play_plan plan{};
        int rate_hz = 0;
        uint64_t index = 0;    // the play's frame heard at `at`
        uint64_t written = 0;  // what the device had been given then: the sound goes no further
        std::chrono::steady_clock::time_point at{};
    };
    mutable std::mutex heard_mutex_;
    heard_reading heard_;
    std::atomic<bool> finished_{false};
};
