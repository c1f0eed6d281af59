// SPDX-License-Identifier: GPL-3.0-or-later
// e2e_knob: a MIDI controller for the end-to-end tests, as a sequencer client of its own
// ("e2e knob", one port that others can subscribe to) that sends controller events as its
// standard input asks, one line a command:
//   cc CHANNEL CONTROLLER VALUE                 sends one, then prints "sent"
//   sweep CHANNEL CONTROLLER FROM TO SECONDS    sends every value from FROM to TO, evenly
//                                               spread over SECONDS, then prints "swept"
// At the start it prints its port's address ("128:0"), to connect with aconnect; at the end of
// its input it ends. Channels count from 0, as the sequencer has them.
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

snd_seq_t *seq = nullptr;
int port = -1;

void send_controller(int channel, int controller, int value)
{
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_controller(&ev, static_cast<unsigned char>(channel), static_cast<unsigned>(controller), value);
    if (snd_seq_event_output_direct(seq, &ev) < 0) {
        std::fprintf(stderr, "e2e_knob: the event was not sent\n");
        std::exit(1);
    }
}

// Every value from `from` to `to`, the k-th of the |to - from| + 1 at k / |to - from| of the
// time, held to the clock so that a late one does not push the rest later.
void sweep(int channel, int controller, int from, int to, double seconds)
{
    const int steps = std::abs(to - from);
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k <= steps; ++k) {
        if (steps > 0)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds * k / steps));
        send_controller(channel, controller, from + (to > from ? k : -k));
    }
}

}  // namespace

int main()
{
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        std::fprintf(stderr, "e2e_knob: no sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "e2e knob");
    port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    if (port < 0) {
        std::fprintf(stderr, "e2e_knob: no port\n");
        return 1;
    }
    std::printf("%d:%d\n", snd_seq_client_id(seq), port);
    std::fflush(stdout);
    char line[200];
    while (std::fgets(line, sizeof line, stdin)) {
        int channel = 0, controller = 0, value = 0, from = 0, to = 0;
        double seconds = 0;
        if (std::sscanf(line, "cc %d %d %d", &channel, &controller, &value) == 3) {
            send_controller(channel, controller, value);
            std::printf("sent\n");
        } else if (std::sscanf(line, "sweep %d %d %d %d %lf", &channel, &controller, &from, &to, &seconds) == 5) {
            sweep(channel, controller, from, to, seconds);
            std::printf("swept\n");
        } else {
            std::fprintf(stderr, "e2e_knob: what is \"%s\"?\n", line);
            return 2;
        }
        std::fflush(stdout);
    }
    snd_seq_close(seq);
    return 0;
}
