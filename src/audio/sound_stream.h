// SPDX-License-Identifier: GPL-3.0-or-later
// Sound played from a thread of its own, which does nothing else: it produces the play block by
// block from the sample's values just ahead of what the device plays and keeps the ALSA device
// it is given (by default "default") fed, so that a busy window, a stalled X server or a slow redraw never reach the sound.
// The device's buffer holds stream_buffer_ms of sound: the feeding thread can be held up that
// long before anything is lost. A play starts as soon as its first block is written. The blocks
// go at the data's own precision where the device takes it (format_for), else in 16 bits.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "output_devices.h"
#include "performance_take.h"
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

    // Plays `plan` of `values` at `rate_hz`. The values must stay until stop() has returned.
    // Returns "" once the play has started, else why the device could not play it (nothing
    // plays then).
    std::string start(held_values values, int rate_hz, play_plan plan);


    // Plays the preview of `source` (its loop twisted as `plan` says, block by block as the
    // device needs them) at `rate_hz`. While it plays the device is kept no more than
    // preview_queue_ms ahead of what is heard, so that a new plan is soon heard. The data must
    // stay as they are until stop() has returned.
    std::string start_preview(int rate_hz, const preview_source &source, const twist_plan &plan);
    // The preview goes on with `plan` from the next block the thread makes.
    void change_preview(const twist_plan &plan);
    // As change_preview, for a performance: each block made with `plan` is noted as turned by
    // `degrees`, until the next change.
    void perform(const twist_plan &plan, double degrees);
    // The blocks noted since the last call, in the order made.
    std::vector<take_block> take_performed();

    // The ALSA device (a name snd_pcm_open takes) that the next start plays on. A device that
    // cannot be opened then plays nothing: no other plays in its place.
    void use_device(const std::string &name);

    // Silences the play at once. Once it returns the thread no longer reads the values.
    void stop();

    // The sample frame being heard: what the device has been given less what it still holds
    // (the latency it reports), as the thread last read them, and the time since. -1 when
    // nothing plays.
    int64_t heard_frame() const;
    // The same as the play's frame: counted from the play's start over every pass of a loop.
    int64_t heard_index() const;

    // True once a play that does not loop has been heard to its end (it then stops of itself).
    bool finished() const { return heard_.finished.load(); }

private:
    enum class command { none, start, stop, quit };

    // The play a start asks for.
    struct play_request {
        std::string device = default_device_name;
        held_values values;
        int rate_hz = 0;
        play_plan plan{};
        bool preview = false;
        preview_source source{};
    };

    // What the program's thread asks the stream thread and the answer, all under `mutex`.
    struct request_queue {
        std::mutex mutex;
        std::condition_variable asked, done;
        command next = command::none;  // what the thread is asked to do next
        std::string answer;            // the thread's answer to a start
        bool answered = false;
        play_request play;
    };

    // The preview's plan: set by the program's thread, taken by the stream thread at each block;
    // while performing, the blocks made with it, which the program's thread takes.
    struct preview_handoff {
        std::mutex mutex;
        twist_plan plan;
        bool changed = false;
        bool performing = false;
        double degrees = 0;
        std::vector<take_block> performed;
    };

    // ALSA's device, kept open from one play to the next on the same device, at the same rate
    // and for data that ask for the same format.
    struct alsa_device {
        void *pcm = nullptr;  // snd_pcm_t
        std::string name;
        int rate_hz = 0;
        device_format wanted = device_format::s16;  // what the data asked for
        device_format format = device_format::s16;  // what the device takes: that, or s16
    };

    // What the stream thread plays, its own.
    struct play_state {
        bool playing = false;
        held_values values;
        int rate_hz = 0;
        play_plan plan{};
        bool previewing = false;
        preview_source source{};
        twist_plan twist;                    // the preview's plan, as last taken
        bool performing = false;             // and whether its blocks are noted, as turned by
        double performed_degrees = 0;        //   these degrees
        std::vector<unsigned char> scratch;  // where the preview's blocks are twisted
        uint64_t written_frames = 0;         // the play's frames given to the device
        bool source_done = false;            // no more frames to give it
    };

    // What the stream thread last read of the device's progress.
    struct heard_reading {
        bool playing = false;
        play_plan plan{};
        int rate_hz = 0;
        uint64_t index = 0;    // the play's frame heard at `at`
        uint64_t written = 0;  // what the device had been given then: the sound goes no further
        std::chrono::steady_clock::time_point at{};
    };
    // Written by the stream thread, read by the program's thread.
    struct heard_share {
        mutable std::mutex mutex;
        heard_reading reading;  // under `mutex`
        std::atomic<bool> finished{false};  // a play that does not loop was heard to its end
    };

    std::string start_thread();  // "" once the thread runs, else why it cannot
    void run();
    std::string begin_play(const play_request &asked);
    uint32_t make_block(void *out, uint32_t count);
    void end_play();
    std::string open_device(const std::string &name, int rate_hz, device_format wanted);
    void close_device();
    void feed();
    void publish_heard();
    bool heard_now(heard_reading &h, uint64_t &index) const;
    std::string ask(command c);

    std::thread thread_;
    request_queue requests_;
    preview_handoff preview_;
    alsa_device device_;  // the thread's own
    play_state play_;
    heard_share heard_;
};
