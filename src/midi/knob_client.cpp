// SPDX-License-Identifier: GPL-3.0-or-later
#include "knob_client.h"

#include <alsa/asoundlib.h>

#include "quiet_stderr.h"

knob_client::~knob_client()
{
    close();
}

std::string knob_client::open(const char *name)
{
    close();
    snd_seq_t *seq = nullptr;
    int err = 0;
    {
        quiet_stderr quiet;  // the library's own line about the failed open: the reason is returned
        err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
    }
    if (err < 0)
        return std::string("cannot open the ALSA sequencer: ") + snd_strerror(err);
    const int port = snd_seq_create_simple_port(seq, "knob", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    pollfd descriptor{};
    if ((err = snd_seq_set_client_name(seq, name)) < 0 || (err = port) < 0 ||
        (err = snd_seq_poll_descriptors(seq, &descriptor, 1, POLLIN)) != 1) {
        snd_seq_close(seq);
        return std::string("cannot make the sequencer's port: ") + (err < 0 ? snd_strerror(err) : "no descriptor to wait on");
    }
    seq_ = seq;
    client_ = snd_seq_client_id(seq);
    port_ = port;
    descriptor_ = descriptor.fd;
    return std::string();
}

void knob_client::close()
{
    if (seq_)
        snd_seq_close(seq_);
    seq_ = nullptr;
    client_ = port_ = descriptor_ = -1;
}

std::vector<controller_event> knob_client::poll()
{
    std::vector<controller_event> events;
    if (!seq_)
        return events;
    snd_seq_event_t *ev = nullptr;
    // Each call takes one event, from the library's buffer or, when that is empty, from the
    // sequencer; -EAGAIN when none is left, -ENOSPC when the sequencer dropped some for want
    // of room (the ones after are still read).
    for (int got; (got = snd_seq_event_input(seq_, &ev)) >= 0 || got == -ENOSPC;) {
        if (got >= 0 && ev && ev->type == SND_SEQ_EVENT_CONTROLLER)
            events.push_back({ev->data.control.channel, static_cast<int>(ev->data.control.param),
                              ev->data.control.value});
    }
    return events;
}
