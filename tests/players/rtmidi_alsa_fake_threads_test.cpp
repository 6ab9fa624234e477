// The ALSA backend of the RTMIDI service, and the player on it, against a
// small in-process stand-in for the kernel sequencer.  The program defines the
// snd_seq_* calls the backend makes (and answers the device check), so its
// definitions take the place of libasound's; the MIDI byte encoder stays the
// real one.  This checks the backend's port mapping, naming, subscriptions and
// events on machines without a sequencer device.
#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <mutex>

#include "rtmidi_fixture.h"

// ---- The stand-in sequencer -------------------------------------------------

struct _snd_seq {
    int client;
};
struct _snd_seq_client_info {
    int client;
};
struct _snd_seq_port_info {
    int client;
    int port;
    unsigned capability;
    unsigned type;
    char name[64];
};

namespace {

constexpr int ownClient = 128;

struct FakeSequencer {
    std::mutex lock;
    std::vector<_snd_seq_port_info> ports;  // every client's, ours included
    std::vector<std::pair<int, int>> subscriptions;  // (our port, client << 8 | port)
    std::vector<snd_seq_event_t> events;
    std::vector<std::vector<uint8_t>> sysex;  // the bytes of each SYSEX event
    int opened = 0;
    int nextPort = 0;

    FakeSequencer() {
        const unsigned rw = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_READ |
                            SND_SEQ_PORT_CAP_SUBS_WRITE;
        ports = {
            {0, 0, rw, 0, "Timer"},
            {14, 0, rw, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE, "Midi Through Port-0"},
            {20, 0, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, "USB MIDI Interface MIDI 1 Output Port"},
            {20, 1, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE, "USB MIDI Interface input"},
            {21, 3, rw, SND_SEQ_PORT_TYPE_SYNTHESIZER, "Soft Synth"},
        };
    }
    _snd_seq_port_info *find(int client, int port) {
        for (auto &p : ports)
            if (p.client == client && p.port == port) return &p;
        return nullptr;
    }
};

FakeSequencer &fake() {
    static FakeSequencer f;
    return f;
}

}  // namespace

extern "C" {

// The device check of the backend: the stand-in is the device.
int access(const char *path, int mode) {
    if (std::strcmp(path, "/dev/snd/seq") == 0) return 0;
    using AccessFn = int (*)(const char *, int);
    static auto real = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
    return real(path, mode);
}

int snd_seq_open(snd_seq_t **handle, const char *, int, int) {
    std::lock_guard g(fake().lock);
    ++fake().opened;
    *handle = new _snd_seq{ownClient};
    return 0;
}
int snd_seq_close(snd_seq_t *handle) {
    delete handle;
    return 0;
}
int snd_seq_set_client_name(snd_seq_t *, const char *) { return 0; }
int snd_seq_client_id(snd_seq_t *handle) { return handle->client; }

size_t snd_seq_client_info_sizeof(void) { return sizeof(_snd_seq_client_info); }
void snd_seq_client_info_set_client(snd_seq_client_info_t *info, int client) { info->client = client; }
int snd_seq_client_info_get_client(const snd_seq_client_info_t *info) { return info->client; }
int snd_seq_query_next_client(snd_seq_t *, snd_seq_client_info_t *info) {
    std::lock_guard g(fake().lock);
    int next = -1;
    for (auto &p : fake().ports)
        if (p.client > info->client && (next < 0 || p.client < next)) next = p.client;
    if (next < 0) return -ENOENT;
    info->client = next;
    return 0;
}

size_t snd_seq_port_info_sizeof(void) { return sizeof(_snd_seq_port_info); }
void snd_seq_port_info_set_client(snd_seq_port_info_t *info, int client) { info->client = client; }
void snd_seq_port_info_set_port(snd_seq_port_info_t *info, int port) { info->port = port; }
int snd_seq_port_info_get_client(const snd_seq_port_info_t *info) { return info->client; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t *info) { return info->port; }
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t *info) { return info->capability; }
unsigned int snd_seq_port_info_get_type(const snd_seq_port_info_t *info) { return info->type; }
const char *snd_seq_port_info_get_name(const snd_seq_port_info_t *info) { return info->name; }
int snd_seq_query_next_port(snd_seq_t *, snd_seq_port_info_t *info) {
    std::lock_guard g(fake().lock);
    const _snd_seq_port_info *next = nullptr;
    for (auto &p : fake().ports)
        if (p.client == info->client && p.port > info->port && (!next || p.port < next->port)) next = &p;
    if (!next) return -ENOENT;
    *info = *next;
    return 0;
}
int snd_seq_get_any_port_info(snd_seq_t *, int client, int port, snd_seq_port_info_t *info) {
    std::lock_guard g(fake().lock);
    const _snd_seq_port_info *p = fake().find(client, port);
    if (!p) return -ENOENT;
    *info = *p;
    return 0;
}

int snd_seq_create_simple_port(snd_seq_t *, const char *name, unsigned int caps, unsigned int type) {
    std::lock_guard g(fake().lock);
    _snd_seq_port_info p{ownClient, fake().nextPort++, caps, type, {}};
    std::snprintf(p.name, sizeof p.name, "%s", name);
    fake().ports.push_back(p);
    return p.port;
}
int snd_seq_delete_simple_port(snd_seq_t *, int port) {
    std::lock_guard g(fake().lock);
    auto &v = fake().ports;
    auto it = std::find_if(v.begin(), v.end(), [&](auto &p) { return p.client == ownClient && p.port == port; });
    if (it == v.end()) return -ENOENT;
    v.erase(it);
    std::erase_if(fake().subscriptions, [&](auto &s) { return s.first == port; });
    return 0;
}

int snd_seq_connect_to(snd_seq_t *, int port, int client, int destPort) {
    std::lock_guard g(fake().lock);
    auto &subs = fake().subscriptions;
    std::pair<int, int> s{port, client << 8 | destPort};
    if (std::find(subs.begin(), subs.end(), s) != subs.end()) return -EBUSY;
    subs.push_back(s);
    return 0;
}
int snd_seq_disconnect_to(snd_seq_t *, int port, int client, int destPort) {
    std::lock_guard g(fake().lock);
    auto &subs = fake().subscriptions;
    auto it = std::find(subs.begin(), subs.end(), std::pair<int, int>{port, client << 8 | destPort});
    if (it == subs.end()) return -ENOENT;
    subs.erase(it);
    return 0;
}

int snd_seq_event_output_direct(snd_seq_t *, snd_seq_event_t *ev) {
    std::lock_guard g(fake().lock);
    fake().events.push_back(*ev);
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        auto *bytes = static_cast<const uint8_t *>(ev->data.ext.ptr);
        fake().sysex.emplace_back(bytes, bytes + ev->data.ext.len);
    }
    return static_cast<int>(sizeof *ev);
}

}  // extern "C"

// ---- Tests -------------------------------------------------------------------

namespace kw::test {
namespace {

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
    ASSERT_EQ(count, 2u);
    kwos_rtmidi_class_info classes[2];
    ASSERT_EQ(kwos_rtmidi_class_list(2, classes), 0u);
    EXPECT_STREQ(classes[0].name, "Hardware");
    EXPECT_STREQ(classes[1].name, "Application");
    const uint32_t hw = classes[0].number, app = classes[1].number;

    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    ASSERT_EQ(count, 3u);
    std::vector<kwos_rtmidi_instance_info> list(count);
    ASSERT_EQ(kwos_rtmidi_instance_list(count, list.data()), 0u);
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
        char name[KWOS_RTMIDI_NAME_SIZE];
        ASSERT_EQ(kwos_rtmidi_instance_name(list[i].number, name), 0u);
        EXPECT_STREQ(name, want[i].name);
    }

    uint32_t mine = 0, other = 0;
    EXPECT_EQ(kwos_rtmidi_create(hw, &other, "KWPlay 2"), KWOS_RTMIDI_E_INVALID_CLASS);
    EXPECT_EQ(kwos_rtmidi_create(app, &other, "Soft Synth"), KWOS_RTMIDI_E_DUPLICATE_NAME);
    ASSERT_EQ(kwos_rtmidi_create(app, &mine, "KWPlay 2"), 0u);
    EXPECT_EQ(kwos_rtmidi_create(app, &other, "KWPlay 2"), KWOS_RTMIDI_E_DUPLICATE_NAME);
    ASSERT_EQ(kwos_rtmidi_instance_count(&count), 0u);
    EXPECT_EQ(count, 4u) << "our own port is an application instance";

    const uint32_t synth = instanceOf(21, 3);
    EXPECT_EQ(kwos_rtmidi_enable(instanceOf(21, 4), 1), KWOS_RTMIDI_E_INVALID_INSTANCE);
    ASSERT_EQ(kwos_rtmidi_enable(synth, 1), 0u);
    EXPECT_EQ(kwos_rtmidi_add_link(synth, mine, 0), KWOS_RTMIDI_E_INVALID_INSTANCE) << "the source must be ours";
    ASSERT_EQ(kwos_rtmidi_add_link(mine, synth, 0), 0u);
    EXPECT_EQ(kwos_rtmidi_add_link(mine, synth, 0), KWOS_RTMIDI_E_INVALID_SETUP);
    {
        std::lock_guard g(fake().lock);
        ASSERT_EQ(fake().subscriptions.size(), 1u);
        EXPECT_EQ(fake().subscriptions[0].second, 21 << 8 | 3);
    }

    kwos_rtmidi_message group[3] = {
        {mine, 0, 0, {0x93, 60, 100, 0}}, {mine, 0, 0, {0xC3, 7, 0xEE, 0xEE}}, {mine, 0, 0, {0xE0, 0, 64, 0}}};
    ASSERT_EQ(kwos_rtmidi_send(group, 3), 0u);
    uint8_t sysex[KWOS_RTMIDI_SYSEX_HEADER + 3] = {};
    std::memcpy(sysex, &mine, 4);
    sysex[12] = 0x43, sysex[13] = 0x10, sysex[14] = 0xF7;  // a continuation: no F0
    ASSERT_EQ(kwos_rtmidi_send_sysex(sysex, sizeof sysex), 0u);
    {
        std::lock_guard g(fake().lock);
        auto &ev = fake().events;
        ASSERT_EQ(ev.size(), 4u);
        for (auto &e : ev) {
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
        EXPECT_EQ(ev[2].data.control.value, 0);
        EXPECT_EQ(ev[3].type, SND_SEQ_EVENT_SYSEX);
        EXPECT_EQ(fake().sysex.at(0), (std::vector<uint8_t>{0x43, 0x10, 0xF7}));
        ev.clear();
        fake().sysex.clear();
    }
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
    ASSERT_EQ(plugin.initWith({}, info), 0) << info;
    EXPECT_EQ(info, "RTMIDI v.1.0.\n      Port 1: USB MIDI Interface MIDI 1 Outpu\n      Port 2: Soft Synth\n");
    SongBuilder song(1);
    song.add(0, 0x90, {60, 100}, 0, 1);
    song.add(0, 0x90, {64, 100}, 0, 1);
    song.add(30, 0xF0, {0x7D, 0xF7}, 0, 0);
    song.add(60, 0x80, {60, 0}, 0, 1);
    ASSERT_TRUE(plugin.playToEnd(song.song(), 0));
    EXPECT_EQ(plugin.cleanup(), 0);
    plugin.unload();

    std::lock_guard g(fake().lock);
    EXPECT_TRUE(fake().subscriptions.empty());
    auto &ev = fake().events;
    ASSERT_EQ(ev.size(), 4 * 32 + 4u);  // two resets on two outputs, the song
    const int usb = ev[0].source.port, soft = ev[32].source.port;
    EXPECT_NE(usb, soft);
    EXPECT_EQ(ev[0].type, SND_SEQ_EVENT_CONTROLLER);
    EXPECT_EQ(ev[0].data.control.param, 121u);
    EXPECT_EQ(ev[64].type, SND_SEQ_EVENT_NOTEON);
    EXPECT_EQ(ev[64].source.port, soft);
    EXPECT_EQ(ev[65].data.note.note, 64);
    EXPECT_EQ(ev[66].type, SND_SEQ_EVENT_SYSEX);
    EXPECT_EQ(ev[66].source.port, usb);
    EXPECT_EQ(fake().sysex.at(0), (std::vector<uint8_t>{0xF0, 0x7D, 0xF7}));
    EXPECT_EQ(ev[67].type, SND_SEQ_EVENT_NOTEOFF);
    EXPECT_EQ(ev[68].type, SND_SEQ_EVENT_CONTROLLER);
}

}  // namespace
}  // namespace kw::test
