// SPDX-License-Identifier: GPL-3.0-or-later
// The knob's client on the machine's sequencer, with a second client made here that connects to
// its port and sends it controller events. Skipped where the machine has no sequencer.
#include "knob_client.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>

#include "knob_learning.h"

namespace {

// A client of the test's own that sends from one port of its own, connected to `dest`.
class sender {
public:
    // A step that fails here leaves connected_ false instead of reporting anything, so the test
    // checks connected() before it sends.
    sender(int dest_client, int dest_port)
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
            // The null handle tells the destructor that there is nothing to close.
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, "knob test");
        // READ with SUBS_READ lets the port be the source of a subscription, which the connection
        // below needs.
        port_ = snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                           SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        // A negative port number means that the port was not made; the && then skips the
        // connection, and connected_ stays false.
        connected_ = port_ >= 0 && snd_seq_connect_to(seq_, port_, dest_client, dest_port) == 0;
    }
    ~sender()
    {
        if (seq_)
            snd_seq_close(seq_);
    }
    // The destructor closes seq_, so a copy would close the same handle a second time.
    sender(const sender &) = delete;
    sender &operator=(const sender &) = delete;

    bool connected() const { return connected_; }

    void send_controller(const controller_event &c)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
        // The event names no destination: it goes to whatever is subscribed to this port, here the
        // port connected in the constructor.
        snd_seq_ev_set_subs(&ev);
        // Direct delivery bypasses the sequencer's queues, so the event carries no schedule and
        // arrives at once, in the order sent.
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_controller(&ev, static_cast<unsigned char>(c.channel), static_cast<unsigned>(c.controller), c.value);
        // Output without the library's buffer, so no drain call has to follow. A negative result
        // is an error code.
        ASSERT_GE(snd_seq_event_output_direct(seq_, &ev), 0);
    }
    void send_note(int channel, int note)
    {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        snd_seq_ev_set_noteon(&ev, static_cast<unsigned char>(channel), static_cast<unsigned char>(note), 100);
        ASSERT_GE(snd_seq_event_output_direct(seq_, &ev), 0);
    }

private:
    snd_seq_t *seq_ = nullptr;
    int port_ = -1;
    bool connected_ = false;
};

// The controller events the knob gets within two seconds, until `count` came.
std::vector<controller_event> receive(knob_client &knob, std::size_t count)
{
    std::vector<controller_event> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline keeps a lost event from hanging the test: the caller then sees a short list.
    // The clock is steady, so a change of the system time does not move it.
    while (got.size() < count && std::chrono::steady_clock::now() < until) {
        // Waits at most 100 ms, so the deadline is looked at again even when nothing arrives.
        pollfd p{knob.poll_descriptor(), POLLIN, 0};
        ::poll(&p, 1, 100);
        // A whole batch is appended before the count is checked, so the result can hold more than
        // `count` events; the caller's size check catches surplus ones.
        for (const controller_event &e : knob.poll())
            got.push_back(e);
    }
    return got;
}

}  // namespace

TEST(KnobClient, ControllersSentToItsPortAreReportedAndTheFirstLearned)
{
    knob_client knob;
    const std::string failure = knob.open();
    if (!failure.empty()) {
        // Without a sequencer the failed open is still tested: the text's beginning, the closed
        // state, the descriptor of -1 and an empty poll, all before the skip.
        EXPECT_EQ(failure.find("cannot open the ALSA sequencer: "), 0u) << failure;
        EXPECT_FALSE(knob.is_open());
        EXPECT_EQ(knob.poll_descriptor(), -1);
        EXPECT_TRUE(knob.poll().empty());
        GTEST_SKIP() << "no sequencer on this machine: " << failure;
    }
    ASSERT_GE(knob.poll_descriptor(), 0);
    EXPECT_TRUE(knob.poll().empty()) << "nothing came yet, and the poll does not wait";

    // Its name and its port's capabilities, as another client sees them.
    {
        snd_seq_client_info_t *client;
        snd_seq_port_info_t *port;
        // The alloca forms take the memory from this function's stack, so neither structure is
        // freed by hand.
        snd_seq_client_info_alloca(&client);
        snd_seq_port_info_alloca(&port);
        snd_seq_t *look = nullptr;
        ASSERT_EQ(snd_seq_open(&look, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
        ASSERT_EQ(snd_seq_get_any_client_info(look, knob.client_id(), client), 0);
        EXPECT_STREQ(snd_seq_client_info_get_name(client), "Twirlix");
        ASSERT_EQ(snd_seq_get_any_port_info(look, knob.client_id(), knob.port_id(), port), 0);
        // Only these two bits are required; the mask lets the port have further capabilities.
        // Together they allow others to write to it and to subscribe to it as a destination.
        const unsigned want = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
        EXPECT_EQ(snd_seq_port_info_get_capability(port) & want, want);
        snd_seq_close(look);
    }

    sender out(knob.client_id(), knob.port_id());
    ASSERT_TRUE(out.connected());
    // Channels count from 0 here. The first event is the one learned, and the others vary channel,
    // controller and value up to their ends, 0, 15 and 127.
    const controller_event sent[] = {{1, 74, 0}, {1, 74, 64}, {0, 7, 100}, {15, 127, 127}, {1, 74, 127}};
    for (const controller_event &e : sent) {
        out.send_controller(e);
        out.send_note(e.channel, 60);  // passed over
    }
    const std::vector<controller_event> got = receive(knob, std::size(sent));
    ASSERT_EQ(got.size(), std::size(sent));
    knob_learning learning;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].channel, sent[i].channel) << i;
        EXPECT_EQ(got[i].controller, sent[i].controller) << i;
        EXPECT_EQ(got[i].value, sent[i].value) << i;
        // got[0] teaches controller 74 on channel 1, so the expected answers are true for events
        // 0, 1 and 4 and false for 2 and 3.
        EXPECT_EQ(learning.drives(got[i]), sent[i].channel == 1 && sent[i].controller == 74) << i;
    }
    // The text counts channels from 1, so channel 1 of the events reads as channel 2.
    EXPECT_EQ(controller_text(learning.learned()), "CC 74 on channel 2");
    EXPECT_TRUE(knob.poll().empty());
}
