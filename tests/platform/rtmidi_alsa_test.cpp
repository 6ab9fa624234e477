// The RTMIDI service on the ALSA sequencer: the port-to-instance mapping, the
// "no driver" answer on a machine without a sequencer device, the timer, and,
// where the device exists, a round trip to a port this test creates.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "kwos/rtmidi.h"
#include "linux/rtmidi_alsa_map.h"

namespace {

namespace alsa = kw::os::alsa;

// Looks just for the device file, not for permission to open it. The test of the missing driver
// and the round trip use it in opposite ways, so one of the two is skipped on a given machine.
bool haveSequencer() { return access("/dev/snd/seq", F_OK) == 0; }

// Needs no sequencer: the functions tested here turn numbers, type bits and names into the
// service's terms.
TEST(RtmidiAlsaMap, PortsBecomeInstancesByCapabilityAndType) {
    const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    // client owns the port and own is the service's own client. Class 0 means that the port is not
    // offered as an instance. The last row is a port of the service itself: it counts as an
    // application instance by its owner, although it cannot be written to.
    struct Case {
        int client, own;
        unsigned caps;
        uint32_t classNumber;
    } cases[] = {
        {20, 128, writable, alsa::hardwareClass},
        {20, 128, writable | SND_SEQ_PORT_CAP_READ, alsa::hardwareClass},
        {20, 128, SND_SEQ_PORT_CAP_WRITE, 0},       // no subscriptions
        {20, 128, SND_SEQ_PORT_CAP_SUBS_WRITE, 0},  // no writes
        {20, 128, writable | SND_SEQ_PORT_CAP_NO_EXPORT, 0},
        {0, 128, writable, 0},  // the system client's timer and announce ports
        {128, 128, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ, alsa::applicationClass},
    };
    for (const Case &c : cases)
        EXPECT_EQ(alsa::classOfPort(c.client, c.own, c.caps), c.classNumber)
            << c.client << " " << c.caps;

    // Kind by type bits and client (kernel or user space); automatic
    // selection takes every kind but software.
    constexpr unsigned generic = SND_SEQ_PORT_TYPE_MIDI_GENERIC;
    // The three bits together mark a port that merely passes data on, whichever side it lives on.
    // Without the PORT bit, generic and SOFTWARE in user space still count as a synthesizer.
    constexpr unsigned loopback = generic | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT;
    // The rows also fix which bit wins: a synthesizer type outranks the HARDWARE and APPLICATION
    // bits. Where the type says no more than generic, the client decides: user space is taken as a
    // synthesizer, the kernel as software.
    struct Kind {
        unsigned type;
        bool kernel;
        uint32_t kind;
    } kinds[] = {
        {generic | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT, true,
         KWOS_RTMIDI_KIND_HARDWARE},
        {generic | SND_SEQ_PORT_TYPE_HARDWARE, false, KWOS_RTMIDI_KIND_HARDWARE},
        {generic | SND_SEQ_PORT_TYPE_SYNTHESIZER, true, KWOS_RTMIDI_KIND_SYNTHESIZER},
        {SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_HARDWARE, true, KWOS_RTMIDI_KIND_SYNTHESIZER},
        {generic | SND_SEQ_PORT_TYPE_SYNTHESIZER | SND_SEQ_PORT_TYPE_APPLICATION, false,
         KWOS_RTMIDI_KIND_SYNTHESIZER},                  // FluidSynth
        {generic, false, KWOS_RTMIDI_KIND_SYNTHESIZER},  // TiMidity++
        {generic | SND_SEQ_PORT_TYPE_SOFTWARE, false, KWOS_RTMIDI_KIND_SYNTHESIZER},
        {0, false, KWOS_RTMIDI_KIND_SYNTHESIZER},
        {loopback, true, KWOS_RTMIDI_KIND_SOFTWARE},   // Midi Through, VirMIDI
        {loopback, false, KWOS_RTMIDI_KIND_SOFTWARE},  // a user-space route
        {generic, true, KWOS_RTMIDI_KIND_SOFTWARE},
        {generic | SND_SEQ_PORT_TYPE_APPLICATION, false, KWOS_RTMIDI_KIND_SOFTWARE},  // aseqdump
    };
    for (const Kind &k : kinds) {
        EXPECT_EQ(alsa::kindOfPort(k.type, k.kernel), k.kind)
            << std::hex << k.type << " " << k.kernel;
        EXPECT_EQ(alsa::attributesOfPort(k.type, k.kernel),
                  k.kind == KWOS_RTMIDI_KIND_SOFTWARE ? 0u : 1u);
    }

    // Client and port are packed into one number and must come out unchanged, at the low and high
    // ends too. The result may not be 0, even for port 0.
    for (int client : {1, 14, 128, 191})
        for (int port : {0, 1, 253}) {
            uint32_t n = alsa::instanceNumber(client, port);
            EXPECT_NE(n, 0u);
            EXPECT_TRUE(alsa::isInstanceNumber(n));
            EXPECT_EQ(alsa::clientOf(n), client);
            EXPECT_EQ(alsa::portOf(n), port);
        }
    EXPECT_FALSE(alsa::isInstanceNumber(5));

    char name[KWOS_RTMIDI_NAME_SIZE];
    alsa::instanceName("Midi Through Port-0", name);
    EXPECT_STREQ(name, "Midi Through Port-0");
    // The first 31 characters are kept, including the blank at the cut.
    alsa::instanceName("A synthesizer port with a name of more than 31", name);
    EXPECT_EQ(std::string(name), "A synthesizer port with a name ");

    // ALSA reports errors as negative errno values. EPROTO stands here for a code without an
    // answer of its own, which becomes the internal error.
    EXPECT_EQ(alsa::resultOf(-ENOENT), KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(alsa::resultOf(-EACCES), KWOS_RTMIDI_E_NOT_ALLOWED);
    EXPECT_EQ(alsa::resultOf(-ENOMEM), KWOS_RTMIDI_E_RESOURCE);
    EXPECT_EQ(alsa::resultOf(-EPROTO), KWOS_RTMIDI_E_INTERNAL);
}

TEST(RtmidiAlsa, WithoutSequencerDeviceEveryCallAnswersNoDriver) {
    if (haveSequencer()) GTEST_SKIP() << "/dev/snd/seq exists on this machine";
    uint32_t value = 0;
    kwos_rtmidi_instance_info info[1];
    char name[KWOS_RTMIDI_NAME_SIZE];
    EXPECT_EQ(kwos_rtmidi_version(&value), KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(kwos_rtmidi_class_count(&value), KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(kwos_rtmidi_instance_count(&value), KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(kwos_rtmidi_instance_list(1, info), KWOS_RTMIDI_E_NO_DRIVER);
    // The number is well formed, so the refusal comes from the missing driver and not from a bad
    // argument.
    EXPECT_EQ(kwos_rtmidi_instance_name(alsa::instanceNumber(14, 0), name),
              KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(kwos_rtmidi_create(alsa::applicationClass, &value, "KWPlay 2"),
              KWOS_RTMIDI_E_NO_DRIVER);
    EXPECT_EQ(kwos_rtmidi_timer_setup(), KWOS_RTMIDI_E_NO_DRIVER);
}

// Has no skip, because the timer must work without a sequencer device. It expects the timer to be
// stopped when it begins.
TEST(RtmidiAlsa, TimerCountsMillisecondsOnlyWhileStarted) {
    uint32_t t0 = kwos_rtmidi_timer_now_ms();
    // The wait has to end by itself while the timer stands still; if it counted on the timer, it
    // would hang here.
    kwos_rtmidi_wait_ms(20);
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), t0);
    ASSERT_EQ(kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_START), 0u);
    kwos_rtmidi_wait_ms(30);
    // Taken as a difference, so the value the timer held before the start does not matter. The
    // lower bound allows 1 ms for rounding, and the upper one is wide enough for a busy machine.
    uint32_t ran = kwos_rtmidi_timer_now_ms() - t0;
    EXPECT_GE(ran, 29u);
    EXPECT_LT(ran, 1000u);
    ASSERT_EQ(kwos_rtmidi_timer_control(KWOS_RTMIDI_TIMER_STOP), 0u);
    uint32_t stopped = kwos_rtmidi_timer_now_ms();
    kwos_rtmidi_wait_ms(20);
    // Stopping keeps the count where it was and does not reset it.
    EXPECT_EQ(kwos_rtmidi_timer_now_ms(), stopped);
    EXPECT_EQ(kwos_rtmidi_timer_control(0), KWOS_RTMIDI_E_TIMER_PARAMETER);
}

// A sequencer client of the test's own with one port that takes subscriptions.
struct Receiver {
    // These defaults mark a failed open: the destructor then has nothing to close, and the test
    // stops at its check that port is not negative.
    snd_seq_t *seq = nullptr;
    int port = -1;
    Receiver() {
        if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return;
        snd_seq_set_client_name(seq, "KW test receiver");
        // Both capabilities are needed for the port to be listed as an instance, and the
        // synthesizer type gives it the hardware attribute checked below.
        port = snd_seq_create_simple_port(
            seq, "KW test synth", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER);
    }
    ~Receiver() {
        if (seq) snd_seq_close(seq);
    }
    // The next event, or nullptr after a second without one.
    snd_seq_event_t *next() {
        // Events already fetched into the library's buffer do not show up in poll, so they are
        // asked for first. Otherwise this could wait a full second beside an event that is ready.
        if (snd_seq_event_input_pending(seq, 1) == 0) {
            std::vector<pollfd> fds(snd_seq_poll_descriptors_count(seq, POLLIN));
            snd_seq_poll_descriptors(seq, fds.data(), fds.size(), POLLIN);
            if (poll(fds.data(), fds.size(), 1000) <= 0) return nullptr;
        }
        snd_seq_event_t *ev = nullptr;
        // The event lies in the handle's input buffer and is not to be freed. It must be examined
        // before the next call, which may overwrite it.
        return snd_seq_event_input(seq, &ev) >= 0 ? ev : nullptr;
    }
    uint32_t instance() const { return alsa::instanceNumber(snd_seq_client_id(seq), port); }
};

TEST(RtmidiAlsa, SendsReachAPortOfAnotherClient) {
    if (!haveSequencer()) GTEST_SKIP() << "no sequencer device /dev/snd/seq on this machine";
    Receiver rx;
    ASSERT_GE(rx.port, 0);
    uint32_t count = 0;
    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    std::vector<kwos_rtmidi_instance_info> list(count);
    ASSERT_EQ(kwos_rtmidi_instance_list(count, list.data()), 0u);
    // Points into list, which must therefore stay unchanged until the end of the test.
    const kwos_rtmidi_instance_info *synth = nullptr;
    for (auto &i : list)
        if (i.number == rx.instance()) synth = &i;
    ASSERT_NE(synth, nullptr);
    EXPECT_EQ(synth->classNumber, alsa::hardwareClass);
    EXPECT_EQ(synth->attributes, KWOS_RTMIDI_ATTR_HARDWARE);
    EXPECT_STREQ(synth->name, "KW test synth");

    uint32_t app = 0, other = 0;
    ASSERT_EQ(kwos_rtmidi_create(alsa::applicationClass, &app, "KWPlay 2"), 0u);
    // The receiver's port already bears this name, and names must be unique across ports of other
    // clients too.
    EXPECT_EQ(kwos_rtmidi_create(alsa::applicationClass, &other, "KW test synth"),
              KWOS_RTMIDI_E_DUPLICATE_NAME);
    ASSERT_EQ(kwos_rtmidi_enable(synth->number, 1), 0u);
    ASSERT_EQ(kwos_rtmidi_add_link(app, synth->number, 0), 0u);
    // Status 0x91 is a note-on for channel 1, counted from 0, as the received event shows it.
    kwos_rtmidi_message m{app, 0, 0, {0x91, 60, 100, 0}};
    ASSERT_EQ(kwos_rtmidi_send(&m, 1), 0u);
    // The header starts with the number of the sending instance in the machine's byte order. Its
    // other bytes stay 0, and the MIDI data begins at offset 12.
    uint8_t sysex[KWOS_RTMIDI_SYSEX_HEADER + 3] = {};
    std::memcpy(sysex, &app, 4);
    sysex[12] = 0xF0, sysex[13] = 0x7D, sysex[14] = 0xF7;
    ASSERT_EQ(kwos_rtmidi_send_sysex(sysex, sizeof sysex), 0u);

    snd_seq_event_t *ev = nullptr;
    do ev = rx.next();
    while (ev && ev->type != SND_SEQ_EVENT_NOTEON);  // skip the subscription notice
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(ev->data.note.channel, 1);
    EXPECT_EQ(ev->data.note.note, 60);
    EXPECT_EQ(ev->data.note.velocity, 100);
    // No skipping this time: the system exclusive has to be the very next event, which shows that
    // the two sends keep their order. It carries the three data bytes without the header.
    ev = rx.next();
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(ev->type, SND_SEQ_EVENT_SYSEX);
    ASSERT_EQ(ev->data.ext.len, 3u);
    EXPECT_EQ(std::memcmp(ev->data.ext.ptr, sysex + 12, 3), 0);

    // Undone in the reverse order of the setup: link, synthesizer, then the instance.
    EXPECT_EQ(kwos_rtmidi_remove_link(app, synth->number, 0), 0u);
    EXPECT_EQ(kwos_rtmidi_disable(synth->number, 1), 0u);
    EXPECT_EQ(kwos_rtmidi_delete(app), 0u);
}

}  // namespace
