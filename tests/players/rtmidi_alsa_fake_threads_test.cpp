// The ALSA backend of the RTMIDI service, and the player on it, against a
// small in-process stand-in for the kernel sequencer (support/fake_alsa_seq.h).
// This checks the backend's port mapping, automatic selection, naming,
// subscriptions and events on machines without a sequencer device.
#include "rtmidi_fixture.h"
#include "support/fake_alsa_seq.h"

// ---- Tests -------------------------------------------------------------------

namespace kw::test {
namespace {

// The client goes in bits 8 to 15 and the port in the low byte, with bit 16 set on top: client 21,
// port 3 gives 0x11503. Nothing is masked, so a port above 255 would spill into the client's bits.
uint32_t instanceOf(int client, int port) {
    return 0x10000u | static_cast<uint32_t>(client) << 8 | static_cast<uint32_t>(port);
}

struct Expect {
    uint32_t number, classNumber, attributes;
    const char *name;
};

// Runs first: the service over the stand-in, call by call.
TEST(RtmidiAlsaFake, ServiceMapsPortsToInstancesAndSubscribes) {
    uint32_t version = 0, count = 0;
    ASSERT_EQ(kwos_rtmidi_version(&version), 0u);
    EXPECT_EQ(version, 0x4000u);
    ASSERT_EQ(kwos_rtmidi_class_count(&count), 0u);
    // The count must stop the test here if it differs, because the array below has room for
    // exactly two classes.
    ASSERT_EQ(count, 2u);
    kwos_rtmidi_class_info classes[2];
    ASSERT_EQ(kwos_rtmidi_class_list(2, classes), 0u);
    EXPECT_STREQ(classes[0].name, "Hardware");
    EXPECT_STREQ(classes[1].name, "Application");
    // The class numbers are taken from the service's own list, so the test relies on the names and
    // their order but not on the numbers.
    const uint32_t hw = classes[0].number, app = classes[1].number;

    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    ASSERT_EQ(count, 3u);
    std::vector<kwos_rtmidi_instance_info> list(count);
    ASSERT_EQ(kwos_rtmidi_instance_list(count, list.data()), 0u);
    // The second name is expected to end in mid-word, at 31 characters. Midi Through is listed
    // under the hardware class but without the hardware attribute: being listed and being marked
    // for automatic selection are separate things.
    const Expect want[] = {
        {instanceOf(14, 0), hw, 0, "Midi Through Port-0"},
        {instanceOf(20, 0), hw, KWOS_RTMIDI_ATTR_HARDWARE, "USB MIDI Interface MIDI 1 Outpu"},
        {instanceOf(21, 3), hw, KWOS_RTMIDI_ATTR_HARDWARE, "Soft Synth"},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].number, want[i].number) << i;
        EXPECT_EQ(list[i].classNumber, want[i].classNumber) << i;
        EXPECT_EQ(list[i].attributes, want[i].attributes) << i;
        EXPECT_STREQ(list[i].name, want[i].name) << i;
        // Asking for one name by instance number must give the same shortened text as the list
        // does.
        char name[KWOS_RTMIDI_NAME_SIZE];
        ASSERT_EQ(kwos_rtmidi_instance_name(list[i].number, name), 0u);
        EXPECT_STREQ(name, want[i].name);
    }

    uint32_t mine = 0, other = 0;
    // A port can't be created under the hardware class, nor under a name that another client's
    // port already bears. The third refusal shows that our own ports count for the duplicate check
    // too.
    EXPECT_EQ(kwos_rtmidi_create(hw, &other, "KWPlay 2"), KWOS_RTMIDI_E_INVALID_CLASS);
    EXPECT_EQ(kwos_rtmidi_create(app, &other, "Soft Synth"), KWOS_RTMIDI_E_DUPLICATE_NAME);
    ASSERT_EQ(kwos_rtmidi_create(app, &mine, "KWPlay 2"), 0u);
    EXPECT_EQ(kwos_rtmidi_create(app, &other, "KWPlay 2"), KWOS_RTMIDI_E_DUPLICATE_NAME);
    // Three instances plus the one successful create make four, so the refused creates have added
    // nothing.
    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    EXPECT_EQ(count, 4u) << "our own port is an application instance";

    const uint32_t synth = instanceOf(21, 3);
    // Client 21 exists but has no port 4, so a known client alone does not make an instance number
    // valid.
    EXPECT_EQ(kwos_rtmidi_enable(instanceOf(21, 4), 1), KWOS_RTMIDI_E_INVALID_INSTANCE);
    ASSERT_EQ(kwos_rtmidi_enable(synth, 1), 0u);
    EXPECT_EQ(kwos_rtmidi_add_link(synth, mine, 0), KWOS_RTMIDI_E_INVALID_INSTANCE)
        << "the source must be ours";
    ASSERT_EQ(kwos_rtmidi_add_link(mine, synth, 0), 0u);
    // A second identical link is an error and not a silent success. The single subscription found
    // below confirms that it added nothing.
    EXPECT_EQ(kwos_rtmidi_add_link(mine, synth, 0), KWOS_RTMIDI_E_INVALID_SETUP);
    {
        std::lock_guard g(fake().lock);
        ASSERT_EQ(fake().subscriptions.size(), 1u);
        // A subscription's second half holds the destination as client and port without bit 16 of
        // the instance number: 21 << 8 | 3 is 0x1503, not 0x11503.
        EXPECT_EQ(fake().subscriptions[0].second, 21 << 8 | 3);
    }

    // A program change has one data byte, so the two 0xEE bytes after the 7 are only filler and
    // must not show up in the event.
    kwos_rtmidi_message group[3] = {{mine, 0, 0, {0x93, 60, 100, 0}},
                                    {mine, 0, 0, {0xC3, 7, 0xEE, 0xEE}},
                                    {mine, 0, 0, {0xE0, 0, 64, 0}}};
    ASSERT_EQ(kwos_rtmidi_send(group, 3), 0u);
    // The buffer is a header followed by the data. The instance number fills the first four bytes,
    // the rest of the header stays zero, and the three data bytes start at offset 12.
    uint8_t sysex[KWOS_RTMIDI_SYSEX_HEADER + 3] = {};
    std::memcpy(sysex, &mine, 4);
    sysex[12] = 0x43, sysex[13] = 0x10, sysex[14] = 0xF7;  // a continuation: no F0
    ASSERT_EQ(kwos_rtmidi_send_sysex(sysex, sizeof sysex), 0u);
    {
        std::lock_guard g(fake().lock);
        auto &ev = fake().events;
        // Each short message becomes one event and the System Exclusive block a fourth. The
        // assertion also protects the indexing below.
        ASSERT_EQ(ev.size(), 4u);
        for (auto &e : ev) {
            // The source port is the low byte of our instance number. Events are addressed to the
            // subscribers and bypass the sequencer's queues, so the link made above decides who
            // receives them.
            EXPECT_EQ(e.source.port, static_cast<unsigned char>(mine & 0xFF));
            EXPECT_EQ(e.dest.client, SND_SEQ_ADDRESS_SUBSCRIBERS);
            EXPECT_EQ(e.queue, SND_SEQ_QUEUE_DIRECT);
        }
        EXPECT_EQ(ev[0].type, SND_SEQ_EVENT_NOTEON);
        EXPECT_EQ(ev[0].data.note.channel, 3);
        EXPECT_EQ(ev[0].data.note.note, 60);
        EXPECT_EQ(ev[0].data.note.velocity, 100);
        EXPECT_EQ(ev[1].type, SND_SEQ_EVENT_PGMCHANGE);
        EXPECT_EQ(ev[1].data.control.value, 7);
        EXPECT_EQ(ev[2].type, SND_SEQ_EVENT_PITCHBEND);
        // The bend is signed around the centre: the data bytes 0 and 64 make 64 * 128 + 0 = 8192,
        // and taking away the centre of 8192 leaves 0.
        EXPECT_EQ(ev[2].data.control.value, 0);
        EXPECT_EQ(ev[3].type, SND_SEQ_EVENT_SYSEX);
        // The continuation arrives byte for byte, with no F0 put in front.
        EXPECT_EQ(fake().sysex.at(0), (std::vector<uint8_t>{0x43, 0x10, 0xF7}));
        ev.clear();
        fake().sysex.clear();
    }
    // The link can be removed once; after that there is no such link, and the call reports it.
    EXPECT_EQ(kwos_rtmidi_remove_link(mine, synth, 0), 0u);
    EXPECT_EQ(kwos_rtmidi_remove_link(mine, synth, 0), KWOS_RTMIDI_E_INVALID_SETUP);
    EXPECT_EQ(kwos_rtmidi_disable(synth, 1), 0u);
    EXPECT_EQ(kwos_rtmidi_delete(synth), KWOS_RTMIDI_E_INVALID_INSTANCE) << "only our own ports";
    EXPECT_EQ(kwos_rtmidi_delete(mine), 0u);
    EXPECT_EQ(kwos_rtmidi_timer_setup(), 0u);
    std::lock_guard g(fake().lock);
    EXPECT_EQ(fake().opened, 1) << "one sequencer client for the process";
}

// The player over the stand-in: automatic selection takes the hardware and
// synthesizer ports, and a short song reaches them on the real clock.
TEST(RtmidiAlsaFake, PlayerPlaysAShortSongThroughTheSequencer) {
    Plugin plugin;
    ASSERT_TRUE(plugin.load(rtmidiModule));
    std::string info;
    // An empty argument list reaches PlayInit as a null pointer, which asks for automatic
    // selection. Midi Through is then left out of the ports reported.
    ASSERT_EQ(plugin.initWith({}, info), 0) << info;
    EXPECT_EQ(
        info,
        "RTMIDI v.1.0.\n      Port 1: USB MIDI Interface MIDI 1 Outpu\n      Port 2: Soft Synth\n");
    SongBuilder song(1);
    // The last argument is the event's port, counted from zero: 1 is the second output, Soft
    // Synth, and the 0 given to the System Exclusive event is the USB interface.
    song.add(0, 0x90, {60, 100}, 0, 1);
    song.add(0, 0x90, {64, 100}, 0, 1);
    song.add(30, 0xF0, {0x7D, 0xF7}, 0, 0);
    song.add(60, 0x80, {60, 0}, 0, 1);
    ASSERT_TRUE(plugin.playToEnd(song.song(), 0));
    // Clean-up has to come before the checks, since it is what takes down the subscriptions
    // expected to be gone below. Plugin has no destructor, so the test must also unload the module
    // itself.
    EXPECT_EQ(plugin.cleanup(), 0);
    plugin.unload();

    std::lock_guard g(fake().lock);
    EXPECT_TRUE(fake().subscriptions.empty());
    auto &ev = fake().events;
    // The order is fixed: events 0 to 31 reset the first output, 32 to 63 the second, 64 to 67 are
    // the song, and 68 to 131 are the end resets, 132 in all.
    ASSERT_EQ(ev.size(), 4 * 32 + 4u);  // two resets on two outputs, the song
    // The player's own source ports get their numbers at run time, so they are learned from the
    // first event of each start reset and then used to tell where the song's events went.
    const int usb = ev[0].source.port, soft = ev[32].source.port;
    EXPECT_NE(usb, soft);
    EXPECT_EQ(ev[0].type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(ev[0].data.control.param, 121u);
    EXPECT_EQ(ev[64].type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(ev[64].source.port, soft);
    EXPECT_EQ(ev[65].data.note.note, 64);
    EXPECT_EQ(ev[66].type, SND_SEQ_EVENT_SYSEX);
    EXPECT_EQ(ev[66].source.port, usb);
    // The song stores the event without its F0, in the status byte; the player has to put it back
    // in front of the data.
    EXPECT_EQ(fake().sysex.at(0), (std::vector<uint8_t>{0xF0, 0x7D, 0xF7}));
    EXPECT_EQ(ev[67].type, SND_SEQ_EVENT_NOTEOFF);
    EXPECT_EQ(ev[68].type, SND_SEQ_EVENT_CONTROLLER);
}

// Automatic selection on a machine as a Linux user has it: what makes sound
// is taken, loopbacks and applications are not.  Type and capability words as
// the kernel and the programs report them (`aconnect -l`, /proc/asound/seq).
TEST(RtmidiAlsaFake, AutomaticSelectionTakesSynthesizersAndHardwareButNoLoopback) {
    constexpr unsigned generic = SND_SEQ_PORT_TYPE_MIDI_GENERIC,
                       loopback = 0xa0002;  // GENERIC|SOFTWARE|PORT
    constexpr unsigned writeOnly = 0x42;    // WRITE|SUBS_WRITE
    const unsigned rw = fakeReadWrite;
    constexpr uint32_t hw = KWOS_RTMIDI_KIND_HARDWARE, synth = KWOS_RTMIDI_KIND_SYNTHESIZER,
                       soft = KWOS_RTMIDI_KIND_SOFTWARE;
    struct Row {
        int client, port, clientType;
        unsigned caps, type;
        const char *clientName, *portName;
        uint32_t kind;  // 0: no instance at all
        bool automatic;
    } rows[] = {
        {14, 0, SND_SEQ_KERNEL_CLIENT, rw, loopback, "Midi Through", "Midi Through Port-0", soft,
         false},
        {16, 0, SND_SEQ_KERNEL_CLIENT, rw, loopback, "Virtual Raw MIDI 0-0", "VirMIDI 0-0", soft,
         false},
        {20, 0, SND_SEQ_KERNEL_CLIENT, writeOnly,
         generic | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT, "UM-ONE", "UM-ONE MIDI 1",
         hw, true},
        {22, 0, SND_SEQ_KERNEL_CLIENT, rw,
         generic | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTH | SND_SEQ_PORT_TYPE_HARDWARE,
         "OPL3 FM synth", "OPL3 FM Port", synth, true},
        {23, 0, SND_SEQ_KERNEL_CLIENT, rw, generic, "Kernel client", "Generic kernel port", soft,
         false},
        {128, 0, SND_SEQ_USER_CLIENT, writeOnly, generic, "TiMidity", "TiMidity port 0", synth,
         true},
        {128, 1, SND_SEQ_USER_CLIENT, writeOnly, generic, "TiMidity", "TiMidity port 1", synth,
         true},
        {129, 0, SND_SEQ_USER_CLIENT, writeOnly,
         generic | SND_SEQ_PORT_TYPE_MIDI_GM | SND_SEQ_PORT_TYPE_SYNTHESIZER |
             SND_SEQ_PORT_TYPE_APPLICATION,
         "FLUID Synth (1234)", "Synth input port (1234:0)", synth, true},
        {131, 0, SND_SEQ_USER_CLIENT, writeOnly, generic | SND_SEQ_PORT_TYPE_APPLICATION,
         "aseqdump", "aseqdump", soft, false},
        {132, 0, SND_SEQ_USER_CLIENT, rw, loopback, "Midi Route", "Route Port-0", soft, false},
        {133, 0, SND_SEQ_USER_CLIENT, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
         generic | SND_SEQ_PORT_TYPE_APPLICATION, "KW MIDI", "KWPlay 2", 0,
         false},  // another kwhost's
        {134, 0, SND_SEQ_USER_CLIENT, writeOnly, 0, "Old program", "In", synth, true},
    };
    {
        std::lock_guard g(fake().lock);
        // Client 0 and the service's own client stay, because the service is still connected
        // through the latter. All other clients and ports are replaced by the rows.
        auto others = [](int client) { return client != 0 && client != fakeOwnClient; };
        std::erase_if(fake().clients, [&](auto &c) { return others(c.client); });
        std::erase_if(fake().ports, [&](auto &p) { return others(p.client); });
        for (const Row &r : rows) {
            // Client 128 has two rows, so a client is added only when its first port comes up.
            if (!fake().client(r.client)) fake().addClient(r.client, r.clientType, r.clientName);
            fake().addPort(r.client, r.port, r.caps, r.type, r.portName);
        }
    }
    uint32_t count = 0;
    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    std::vector<kwos_rtmidi_instance_info> list(count);
    ASSERT_EQ(kwos_rtmidi_instance_list(count, list.data()), 0u);
    for (const Row &r : rows) {
        const uint32_t number = instanceOf(r.client, r.port);
        // Instances are looked up by number, so this loop does not depend on the list's order. The
        // text from PlayInit below checks the order.
        auto it =
            std::find_if(list.begin(), list.end(), [&](auto &i) { return i.number == number; });
        if (r.kind == 0) {
            EXPECT_EQ(it, list.end()) << r.portName;
            continue;
        }
        // This must be an assertion, as the iterator is dereferenced next.
        ASSERT_NE(it, list.end()) << r.portName;
        // The attribute marks what automatic selection takes, not the kind: TiMidity's ports are
        // synthesizers and carry it as well.
        EXPECT_EQ(it->attributes, r.automatic ? KWOS_RTMIDI_ATTR_HARDWARE : 0u) << r.portName;
        kwos_rtmidi_port_info port;
        ASSERT_EQ(kwos_rtmidi_instance_port(number, &port), 0u);
        EXPECT_EQ(port.kind, r.kind) << r.portName;
        EXPECT_EQ(port.client, r.client);
        EXPECT_EQ(port.port, r.port);
        EXPECT_EQ(port.type, r.type);
        EXPECT_EQ(port.capability, r.caps);
        EXPECT_EQ(port.kernelClient, r.clientType == SND_SEQ_KERNEL_CLIENT ? 1u : 0u);
        EXPECT_STREQ(port.clientName, r.clientName);
        EXPECT_STREQ(port.portName, r.portName);
    }
    kwos_rtmidi_port_info port;
    EXPECT_EQ(kwos_rtmidi_instance_port(instanceOf(128, 9), &port), KWOS_RTMIDI_E_INVALID_INSTANCE);

    // The player, given no port: TiMidity's ports and the others that make
    // sound, in sequencer order.
    Plugin plugin;
    ASSERT_TRUE(plugin.load(rtmidiModule));
    std::string info;
    ASSERT_EQ(plugin.initWith({}, info, nullptr, 1024), 0) << info;
    // Six of the twelve rows are automatic. They are numbered from 1 without gaps, whatever rows
    // were passed over between them.
    EXPECT_EQ(info,
              "RTMIDI v.1.0.\n      Port 1: UM-ONE MIDI 1\n      Port 2: OPL3 FM Port\n"
              "      Port 3: TiMidity port 0\n      Port 4: TiMidity port 1\n"
              "      Port 5: Synth input port (1234:0)\n      Port 6: In\n");
    EXPECT_EQ(plugin.cleanup(), 0);

    // Only the kernel's loopbacks: nothing to take, though they can be named.
    {
        std::lock_guard g(fake().lock);
        std::erase_if(fake().ports,
                      [](auto &p) { return p.client != 0 && p.client != 14 && p.client != 16; });
    }
    // With nothing to select, PlayInit fails and the text holds the reason instead of a port list.
    // Clean-up is called after this failure too, before the next attempt.
    EXPECT_EQ(plugin.initWith({}, info), 9000) << info;
    EXPECT_EQ(info, "No hardware instances found.");
    plugin.cleanup();
    // A loopback that automatic selection refuses is still accepted when the caller names it. A
    // name that no port has fails with a different code, 9001.
    ASSERT_EQ(plugin.initWith({"VirMIDI 0-0"}, info), 0) << info;
    EXPECT_EQ(info, "RTMIDI v.1.0.\n      Port 1: VirMIDI 0-0\n");
    EXPECT_EQ(plugin.cleanup(), 0);
    EXPECT_EQ(plugin.initWith({"VirMIDI 0-1"}, info), 9001) << info;
    plugin.cleanup();
    plugin.unload();
    std::lock_guard g(fake().lock);
    EXPECT_TRUE(fake().subscriptions.empty());
    EXPECT_EQ(std::count_if(fake().ports.begin(), fake().ports.end(),
                            [](auto &p) { return p.client == fakeOwnClient; }),
              0)
        << "no port of ours is left behind";
}

// The receiving client quits in mid-song: the sequencer drops its port and
// every subscription to it.  Playback goes on, and the clean-up still takes
// down all that the player set up, without an error.
TEST(RtmidiAlsaFake, AReceiverThatQuitsLeavesNothingBehind) {
    constexpr int quitter = 40;
    {
        std::lock_guard g(fake().lock);
        fake().addClient(quitter, SND_SEQ_USER_CLIENT, "KW quitting synth");
        fake().addPort(quitter, 0, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER,
                       "KW quitting synth port");
    }
    Plugin plugin;
    ASSERT_TRUE(plugin.load(rtmidiModule));
    std::string info;
    // The port is chosen by name, so ports left over from the other tests can't change which
    // output is used.
    ASSERT_EQ(plugin.initWith({"KW quitting synth port"}, info), 0) << info;
    SongBuilder song(1);
    // Fifteen notes from 0 to 280 ms. The walk starts about 100 ms after the start reset, so the
    // 150 ms sleep below ends while notes are still due.
    for (uint32_t t = 0; t < 300; t += 20) song.add(t, 0x90, {60, 100});
    ASSERT_EQ(plugin.start(song.song(), 0), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    {
        std::lock_guard g(fake().lock);
        // Port, client and subscriptions go under one hold of the lock. Shifting a subscription's
        // destination right by 8 leaves its client number, here 40.
        std::erase_if(fake().ports, [](auto &p) { return p.client == quitter; });
        std::erase_if(fake().clients, [](auto &c) { return c.client == quitter; });
        std::erase_if(fake().subscriptions, [](auto &s) { return s.second >> 8 == quitter; });
    }
    // Losing the receiver must not end the playback thread; it keeps walking the song until it is
    // stopped.
    EXPECT_EQ(plugin.isPlaying(), 1);
    EXPECT_EQ(plugin.stop(), 0);
    EXPECT_EQ(plugin.cleanup(), 0);
    plugin.unload();
    {
        std::lock_guard g(fake().lock);
        EXPECT_TRUE(std::none_of(fake().ports.begin(), fake().ports.end(),
                                 [](auto &p) { return p.client == fakeOwnClient; }))
            << "our port is deleted";
    }
    // A link that was never made is still refused.
    EXPECT_EQ(kwos_rtmidi_remove_link(instanceOf(fakeOwnClient, 0), instanceOf(quitter, 0), 0),
              KWOS_RTMIDI_E_INVALID_INSTANCE);
    // The instance vanished with its client, so a direct call to disable it is refused, although
    // the player's own clean-up above had to report success.
    EXPECT_EQ(kwos_rtmidi_disable(instanceOf(quitter, 0), 1), KWOS_RTMIDI_E_INVALID_INSTANCE);
}

}  // namespace
}  // namespace kw::test
