// The RTMIDI player on the real service: a short song played to a port of a
// sequencer client this test creates, where the machine has the sequencer
// device.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <unistd.h>

#include "rtmidi_fixture.h"

namespace kw::test {
namespace {

// A client of the test's own with a synthesizer port that takes subscriptions.
struct Receiver {
    snd_seq_t *seq = nullptr;
    int port = -1;
    Receiver() {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return;
        snd_seq_set_client_name(seq, "KW player test");
        port = snd_seq_create_simple_port(seq, "KW player test synth",
                                          SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER);
    }
    ~Receiver() {
        if (seq) snd_seq_close(seq);
    }
    // Every event that arrives until none has come for half a second.
    std::vector<snd_seq_event_t> drain() {
        std::vector<snd_seq_event_t> events;
        for (;;) {
            if (snd_seq_event_input_pending(seq, 1) == 0) {
                std::vector<pollfd> fds(static_cast<size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
                snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
                if (poll(fds.data(), fds.size(), 500) <= 0) return events;
            }
            snd_seq_event_t *ev = nullptr;
            if (snd_seq_event_input(seq, &ev) < 0 || !ev) return events;
            events.push_back(*ev);
        }
    }
};

TEST(RtmidiAlsaPlayback, PlaysAShortSongToAPortOfAnotherClient) {
    if (access("/dev/snd/seq", F_OK) != 0) GTEST_SKIP() << "no sequencer device /dev/snd/seq on this machine";
    Receiver rx;
    ASSERT_GE(rx.port, 0);
    Plugin plugin;
    ASSERT_TRUE(plugin.load(rtmidiModule));
    std::string info;
    ASSERT_EQ(plugin.initWith({"KW player test synth"}, info), 0) << info;
    EXPECT_NE(info.find("      Port 1: KW player test synth\n"), std::string::npos) << info;

    SongBuilder song(1);
    song.add(0, 0x90, {60, 100});
    song.add(0, 0x90, {64, 100});
    song.add(50, 0xF0, {0x7D, 0x01, 0xF7});
    song.add(100, 0x80, {60, 0});
    song.add(100, 0x80, {64, 0});
    ASSERT_TRUE(plugin.playToEnd(song.song(), 0));

    std::vector<int> notes;
    int controllers = 0, sysex = 0;
    for (const snd_seq_event_t &ev : rx.drain()) {
        if (ev.type == SND_SEQ_EVENT_CONTROLLER) ++controllers;
        if (ev.type == SND_SEQ_EVENT_SYSEX) {
            ++sysex;
            EXPECT_EQ(ev.data.ext.len, 4u);
        }
        if (ev.type == SND_SEQ_EVENT_NOTEON) notes.push_back(ev.data.note.note);
        if (ev.type == SND_SEQ_EVENT_NOTEOFF) notes.push_back(-ev.data.note.note);
    }
    EXPECT_EQ(controllers, 64) << "the start and end resets";
    EXPECT_EQ(sysex, 1);
    EXPECT_EQ(notes, (std::vector<int>{60, 64, -60, -64}));
    EXPECT_EQ(plugin.cleanup(), 0);
    plugin.unload();
}

}  // namespace
}  // namespace kw::test
