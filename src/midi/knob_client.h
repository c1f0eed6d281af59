// SPDX-License-Identifier: GPL-3.0-or-later
// Twirlix as a client of the ALSA sequencer, named "Twirlix", with one input port that a MIDI
// controller (a knob, a fader) is connected to with aconnect or a patchbay; the controller
// events that come in through it. The client is opened non-blocking: reading it never waits.
#pragma once
#include <string>
#include <vector>

struct _snd_seq;

// A controller's move as the sequencer gives it: the channel 0..15 (shown 1..16), the
// controller number 0..127 and its new value 0..127.
struct controller_event {
    int channel = 0;
    int controller = 0;
    int value = 0;
};

class knob_client {
public:
    knob_client() = default;
    ~knob_client();
    knob_client(const knob_client &) = delete;
    knob_client &operator=(const knob_client &) = delete;

    // Opens the client `name` with its port "knob" (writable and subscribable by others). An
    // empty string, else the reason, as "cannot open the ALSA sequencer: No such file or
    // directory". A client already open is closed first.
    std::string open(const char *name = "Twirlix");
    void close();
    bool is_open() const { return seq_ != nullptr; }

    // The sequencer's address of the port: client and port number; -1 while closed.
    int client_id() const { return client_; }
    int port_id() const { return port_; }

    // The descriptor to wait on (readable when events came); -1 while closed.
    int poll_descriptor() const { return descriptor_; }

    // The controller events that came since the last call, oldest first; the sequencer's other
    // events (a connection made, a note) are passed over. Never waits.
    std::vector<controller_event> poll();

private:
    _snd_seq *seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    int descriptor_ = -1;
};
