// A small in-process stand-in for the kernel sequencer.  A test program that
// includes this header (in one file) defines the snd_seq_* calls the ALSA
// backend of libkwos makes, and answers its device check, so these
// definitions take the place of libasound's; the MIDI byte encoder stays the
// real one.  The program must export its symbols (ENABLE_EXPORTS).
#pragma once

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Answers sequencer calls from lists in memory and records what is sent. The snd_seq_* functions
// work on the one FakeSequencer that fake() returns: queries copy entries out of its client and
// port lists, connecting and disconnecting edit the subscriptions, and output appends to the
// events. A handle carries just a client number, so all handles share this state. Functions that
// touch the lists hold the lock, and failed lookups return a negative errno value as ALSA does. A
// test prepares the lists through the members and reads them afterwards.
struct _snd_seq {
    int client;
};
// ALSA declares this type without showing its fields, so the layout is free to choose here. The
// name is stored inside the struct, so a plain assignment copies the whole entry.
struct _snd_seq_client_info {
    int client;
    int type;  // SND_SEQ_KERNEL_CLIENT or SND_SEQ_USER_CLIENT
    char name[64];
};
struct _snd_seq_port_info {
    int client;
    int port;
    unsigned capability;
    unsigned type;
    char name[64];
};

namespace kw::test {

// The number that every opened handle gets and under which created ports are listed.
constexpr int fakeOwnClient = 130;
constexpr unsigned fakeReadWrite = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_WRITE |
                                   SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_SUBS_WRITE;

struct FakeSequencer {
    // The members below do not take this lock; the snd_seq_* functions do before they call them.
    // The mutex is not recursive: locking inside addPort would deadlock
    // snd_seq_create_simple_port. A test that uses the members while the backend runs in another
    // thread must hold the lock itself.
    std::mutex lock;
    std::vector<_snd_seq_client_info> clients;       // every client's, ours included
    std::vector<_snd_seq_port_info> ports;           // every client's, ours included
    std::vector<std::pair<int, int>> subscriptions;  // (our port, client << 8 | port)
    // Plain copies of the events. In a SYSEX event the data pointer still refers to the sender's
    // buffer, so read the bytes from the list below.
    std::vector<snd_seq_event_t> events;
    std::vector<std::vector<uint8_t>> sysex;  // the bytes of each SYSEX event
    // Counts opens; closing does not lower it.
    int opened = 0;
    // Counts up and is not lowered by a deletion, so a port number is not given out twice.
    int nextPort = 0;

    FakeSequencer() {
        clients = {{0, SND_SEQ_KERNEL_CLIENT, "System"},
                   {14, SND_SEQ_KERNEL_CLIENT, "Midi Through"},
                   {20, SND_SEQ_KERNEL_CLIENT, "USB MIDI Interface"},
                   {21, SND_SEQ_KERNEL_CLIENT, "Emu10k1 WaveTable"},
                   {fakeOwnClient, SND_SEQ_USER_CLIENT, "KW MIDI"}};
        // The ports differ in direction, type and number: client 20 has one port for output and
        // one for input, the timer has type 0, and client 21 starts at port 3, so code that
        // expects port 0 misses it. Our own client begins without ports.
        ports = {
            {0, 0, fakeReadWrite, 0, "Timer"},
            {14, 0, fakeReadWrite,
             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SOFTWARE | SND_SEQ_PORT_TYPE_PORT,
             "Midi Through Port-0"},
            {20, 0, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE,
             "USB MIDI Interface MIDI 1 Output Port"},
            {20, 1, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
             SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE,
             "USB MIDI Interface input"},
            {21, 3, fakeReadWrite, SND_SEQ_PORT_TYPE_SYNTHESIZER, "Soft Synth"},
        };
    }
    void addClient(int client, int type, const char *name) {
        _snd_seq_client_info c{client, type, {}};
        // Names longer than 63 characters are cut, and the terminator is always written.
        std::snprintf(c.name, sizeof c.name, "%s", name);
        clients.push_back(c);
    }
    void addPort(int client, int port, unsigned capability, unsigned type, const char *name) {
        _snd_seq_port_info p{client, port, capability, type, {}};
        std::snprintf(p.name, sizeof p.name, "%s", name);
        ports.push_back(p);
    }
    // Takes away a client and its ports, as when the program behind it quits.
    void removeClient(int client) {
        // After this, lookups of the client and its ports give null, which the info calls turn
        // into -ENOENT.
        std::erase_if(clients, [&](auto &c) { return c.client == client; });
        std::erase_if(ports, [&](auto &p) { return p.client == client; });
    }
    // The pointer goes into the vector and is valid just until ports are added or removed.
    _snd_seq_port_info *find(int client, int port) {
        for (auto &p : ports)
            if (p.client == client && p.port == port) return &p;
        return nullptr;
    }
    const _snd_seq_client_info *client(int number) const {
        for (auto &c : clients)
            if (c.client == number) return &c;
        return nullptr;
    }
};

inline FakeSequencer &fake() {
    // Created on first use and kept until the program ends, so a test finds what earlier tests in
    // the same process left in it.
    static FakeSequencer f;
    return f;
}

}  // namespace kw::test

extern "C" {

// The device check of the backend: the stand-in is the device.
int access(const char *path, int mode) {
    // The mode is ignored, so the check succeeds even on a machine without a sequencer device.
    if (std::strcmp(path, "/dev/snd/seq") == 0) return 0;
    using AccessFn = int (*)(const char *, int);
    // RTLD_NEXT finds the definition after this one, the C library's. Calling access by name would
    // come back here without end. The lookup is done once.
    static auto real = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
    return real(path, mode);
}

int snd_seq_open(snd_seq_t **handle, const char *, int, int) {
    std::lock_guard g(kw::test::fake().lock);
    ++kw::test::fake().opened;
    *handle = new _snd_seq{kw::test::fakeOwnClient};
    return 0;
}
// Frees the handle that snd_seq_open made. Ports, subscriptions and recorded events stay, so a
// test can still look at them.
int snd_seq_close(snd_seq_t *handle) {
    delete handle;
    return 0;
}
int snd_seq_set_client_name(snd_seq_t *, const char *) { return 0; }
int snd_seq_client_id(snd_seq_t *handle) { return handle->client; }

// Callers reserve memory by this size, as ALSA's alloca macros do, so it must match the struct
// defined above.
size_t snd_seq_client_info_sizeof(void) { return sizeof(_snd_seq_client_info); }
void snd_seq_client_info_set_client(snd_seq_client_info_t *info, int client) {
    info->client = client;
}
int snd_seq_client_info_get_client(const snd_seq_client_info_t *info) { return info->client; }
snd_seq_client_type_t snd_seq_client_info_get_type(const snd_seq_client_info_t *info) {
    return static_cast<snd_seq_client_type_t>(info->type);
}
const char *snd_seq_client_info_get_name(snd_seq_client_info_t *info) { return info->name; }
// Finds the smallest number above the one in info, whatever the order of the list. Starting from
// -1 the calls give 0, 14, 20, 21 and 130, then -ENOENT. Copying the entry into info also stores
// its number, which moves the search on; on failure info stays unchanged.
int snd_seq_query_next_client(snd_seq_t *, snd_seq_client_info_t *info) {
    std::lock_guard g(kw::test::fake().lock);
    const _snd_seq_client_info *next = nullptr;
    for (auto &c : kw::test::fake().clients)
        if (c.client > info->client && (!next || c.client < next->client)) next = &c;
    if (!next) return -ENOENT;
    *info = *next;
    return 0;
}
int snd_seq_get_any_client_info(snd_seq_t *, int client, snd_seq_client_info_t *info) {
    std::lock_guard g(kw::test::fake().lock);
    const _snd_seq_client_info *c = kw::test::fake().client(client);
    if (!c) return -ENOENT;
    *info = *c;
    return 0;
}

size_t snd_seq_port_info_sizeof(void) { return sizeof(_snd_seq_port_info); }
void snd_seq_port_info_set_client(snd_seq_port_info_t *info, int client) { info->client = client; }
void snd_seq_port_info_set_port(snd_seq_port_info_t *info, int port) { info->port = port; }
int snd_seq_port_info_get_client(const snd_seq_port_info_t *info) { return info->client; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t *info) { return info->port; }
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t *info) {
    return info->capability;
}
unsigned int snd_seq_port_info_get_type(const snd_seq_port_info_t *info) { return info->type; }
const char *snd_seq_port_info_get_name(const snd_seq_port_info_t *info) { return info->name; }
// The same search within the client already set in info. From port -1, client 20 gives 0, 1 and
// then -ENOENT, while client 21 gives 3 at once.
int snd_seq_query_next_port(snd_seq_t *, snd_seq_port_info_t *info) {
    std::lock_guard g(kw::test::fake().lock);
    const _snd_seq_port_info *next = nullptr;
    for (auto &p : kw::test::fake().ports)
        if (p.client == info->client && p.port > info->port && (!next || p.port < next->port))
            next = &p;
    if (!next) return -ENOENT;
    *info = *next;
    return 0;
}
int snd_seq_get_any_port_info(snd_seq_t *, int client, int port, snd_seq_port_info_t *info) {
    std::lock_guard g(kw::test::fake().lock);
    const _snd_seq_port_info *p = kw::test::fake().find(client, port);
    if (!p) return -ENOENT;
    *info = *p;
    return 0;
}

// The new port goes into the common list, so the backend's own queries find it too.
int snd_seq_create_simple_port(snd_seq_t *, const char *name, unsigned int caps,
                               unsigned int type) {
    std::lock_guard g(kw::test::fake().lock);
    kw::test::FakeSequencer &f = kw::test::fake();
    int port = f.nextPort++;
    f.addPort(kw::test::fakeOwnClient, port, caps, type, name);
    return port;
}
int snd_seq_delete_simple_port(snd_seq_t *, int port) {
    std::lock_guard g(kw::test::fake().lock);
    auto &v = kw::test::fake().ports;
    // Matching our client number as well keeps another client's port with the same number from
    // being deleted.
    auto it = std::find_if(v.begin(), v.end(), [&](auto &p) {
        return p.client == kw::test::fakeOwnClient && p.port == port;
    });
    if (it == v.end()) return -ENOENT;
    v.erase(it);
    // The connections of a port end with it.
    std::erase_if(kw::test::fake().subscriptions, [&](auto &s) { return s.first == port; });
    return 0;
}

int snd_seq_connect_to(snd_seq_t *, int port, int client, int destPort) {
    std::lock_guard g(kw::test::fake().lock);
    auto &subs = kw::test::fake().subscriptions;
    // The destination is packed into one number: client 20, port 1 becomes 20 * 256 + 1 = 5121. A
    // pair that is already listed gives -EBUSY, so connecting twice does not add a second entry.
    std::pair<int, int> s{port, client << 8 | destPort};
    if (std::find(subs.begin(), subs.end(), s) != subs.end()) return -EBUSY;
    subs.push_back(s);
    return 0;
}
int snd_seq_disconnect_to(snd_seq_t *, int port, int client, int destPort) {
    std::lock_guard g(kw::test::fake().lock);
    auto &subs = kw::test::fake().subscriptions;
    auto it =
        std::find(subs.begin(), subs.end(), std::pair<int, int>{port, client << 8 | destPort});
    // Port, client and destination port must all match an earlier connection.
    if (it == subs.end()) return -ENOENT;
    subs.erase(it);
    return 0;
}

int snd_seq_event_output_direct(snd_seq_t *, snd_seq_event_t *ev) {
    std::lock_guard g(kw::test::fake().lock);
    kw::test::fake().events.push_back(*ev);
    // The bytes are copied during the call, because the buffer belongs to the sender. One entry is
    // added per SYSEX event, so the n-th entry here belongs to the n-th such event in the list.
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
        auto *bytes = static_cast<const uint8_t *>(ev->data.ext.ptr);
        kw::test::fake().sysex.emplace_back(bytes, bytes + ev->data.ext.len);
    }
    // A positive size means success; callers look for a negative value.
    return static_cast<int>(sizeof *ev);
}

}  // extern "C"
