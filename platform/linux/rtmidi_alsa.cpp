// The RTMIDI service on the ALSA sequencer.  Ports of other clients that take
// writes and subscriptions are hardware instances (automatic selection takes
// those of the hardware and synthesizer kinds), our own ports are
// application instances, a link is a subscription, and every message is sent
// directly (no queue).  The timer is a millisecond counter on the monotonic
// clock.
#include <alsa/asoundlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "rtmidi_alsa_map.h"
#include "rtmidi_backend.h"

namespace kw::os {
namespace {

using namespace alsa;

// The port mapping works with its own copies of these values, so a difference from the ALSA header
// stops the build instead of giving ports a wrong class or kind at run time.
static_assert(capWrite == SND_SEQ_PORT_CAP_WRITE);
static_assert(capSubsWrite == SND_SEQ_PORT_CAP_SUBS_WRITE);
static_assert(capNoExport == SND_SEQ_PORT_CAP_NO_EXPORT);
static_assert(typeSynth == SND_SEQ_PORT_TYPE_SYNTH);
static_assert(typeHardware == SND_SEQ_PORT_TYPE_HARDWARE);
static_assert(typeSoftware == SND_SEQ_PORT_TYPE_SOFTWARE);
static_assert(typeSynthesizer == SND_SEQ_PORT_TYPE_SYNTHESIZER);
static_assert(typePort == SND_SEQ_PORT_TYPE_PORT);
static_assert(typeApplication == SND_SEQ_PORT_TYPE_APPLICATION);
static_assert(systemClient == SND_SEQ_CLIENT_SYSTEM);
static_assert(kernelClientType == SND_SEQ_KERNEL_CLIENT);

constexpr const char *sequencerDevice = "/dev/snd/seq";
constexpr uint32_t kSysexPart = 256;
// Has to stay a multiple of kSysexPart: sendSysex() tests for the pause only at offsets where a
// part begins.
constexpr uint32_t kSysexBurst = 4 * kSysexPart;

// nanosleep() writes the time still left back into ts, so a signal does not restart the whole
// millisecond.
void pauseAMillisecond() {
    timespec ts{0, 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The time source handed to timer_. The sum is formed in 64 bits and then cut, so the count runs
// evenly up to 2^32 ms (about 49.7 days) and goes on from 0.
uint32_t monotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wrapping to 32 bits is the counter's nature.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// A snapshot of one sequencer port, filled by describe(). Nothing keeps it between calls: ports of
// other clients come and go, so each call asks the sequencer again.
struct Port {
    uint32_t number;
    uint32_t classNumber;
    uint32_t attributes;
    char name[KWOS_RTMIDI_NAME_SIZE];
    kwos_rtmidi_port_info info;
};

// Cuts the text to fit and always ends it with a zero; a null `from` gives an empty string. `size`
// must be at least 1, since size - 1 would wrap at 0. With size 8, "Synthesizer" becomes
// "Synthes".
void copyName(char *to, size_t size, const char *from) {
    size_t n = from ? strnlen(from, size - 1) : 0;
    if (n) std::memcpy(to, from, n);
    to[n] = 0;
}

// The public methods that touch the sequencer, links_ or enabled_ take mutex_ first, and the
// private helpers expect it to be held. The mutex is not recursive, so a locked public method must
// not call another one. Most of them go through open(), which makes the client on first use.
class AlsaRtmidi final : public RtmidiBackend {
  public:
    ~AlsaRtmidi() override {
        if (encoder_) snd_midi_event_free(encoder_);
        if (seq_) snd_seq_close(seq_);
    }

    // The number is fixed, but it is given only once the sequencer is open, so the call also tells
    // whether there is a driver.
    uint32_t version(uint32_t *version) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        *version = versionWord;
        return 0;
    }

    uint32_t classCount(uint32_t *count) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        *count = 2;
        return 0;
    }

    uint32_t classList(uint32_t count, kwos_rtmidi_class_info *classes) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        static constexpr struct {
            uint32_t number;
            const char *name;
        } known[] = {{hardwareClass, "Hardware"}, {applicationClass, "Application"}};
        // `count` is the room the caller has, not the number of classes: with 3, the third entry
        // comes back all zero, its size field included; with 1, only the hardware class is given.
        for (uint32_t n = 0; n < count; ++n) {
            std::memset(&classes[n], 0, sizeof classes[n]);
            if (n >= std::size(known)) continue;
            classes[n].size = sizeof classes[n];
            classes[n].number = known[n].number;
            // The copy stops one byte short of the field, and the memset above has already put the
            // closing zero there.
            std::strncpy(classes[n].name, known[n].name, sizeof classes[n].name - 1);
        }
        return 0;
    }

    uint32_t instanceCount(uint32_t *count) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        *count = static_cast<uint32_t>(ports().size());
        return 0;
    }

    uint32_t instanceList(uint32_t count, kwos_rtmidi_instance_info *instances) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        // The ports are listed afresh and may differ from what instanceCount() saw. Entries
        // without a port stay zeroed, and ports beyond `count` are left out.
        std::vector<Port> all = ports();
        for (uint32_t n = 0; n < count; ++n) {
            kwos_rtmidi_instance_info &r = instances[n];
            std::memset(&r, 0, sizeof r);
            if (n >= all.size()) continue;
            r.size = sizeof r;
            r.number = all[n].number;
            r.classNumber = all[n].classNumber;
            std::memcpy(r.name, all[n].name, sizeof r.name);
            r.attributes = all[n].attributes;
        }
        return 0;
    }

    uint32_t instanceName(uint32_t instance, char *name) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        Port p;
        if (!lookUp(instance, p)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        // The whole field is copied whatever the length of the name, so the caller's buffer needs
        // KWOS_RTMIDI_NAME_SIZE bytes.
        std::memcpy(name, p.name, KWOS_RTMIDI_NAME_SIZE);
        return 0;
    }

    uint32_t instancePort(uint32_t instance, kwos_rtmidi_port_info *info) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        Port p;
        if (!lookUp(instance, p)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        *info = p.info;
        return 0;
    }

    // Hardware ports need no switching on; enabling checks that the port is
    // there.  A port that went away since it was enabled (its client quit)
    // has nothing left to switch off.
    uint32_t enable(uint32_t instance, uint32_t flag) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = checkHardware(instance, flag);
        // One entry for each successful call: an instance enabled twice is still listed after one
        // disable().
        if (!rc) enabled_.push_back(instance);
        return rc;
    }
    uint32_t disable(uint32_t instance, uint32_t flag) override {
        std::lock_guard lock(mutex_);
        uint32_t rc = checkHardware(instance, flag);
        auto it = std::find(enabled_.begin(), enabled_.end(), instance);
        // An instance that is not listed gets the plain result of the check. For a listed one, a
        // missing port is let through, because its entry must still be cleared.
        if (it == enabled_.end() || (rc && rc != KWOS_RTMIDI_E_INVALID_INSTANCE)) return rc;
        // checkHardware() reports a missing port before it looks at the flag, so for a port that
        // went away the flag is tested here.
        if (flag != 1) return KWOS_RTMIDI_E_INVALID_FLAG;
        enabled_.erase(it);
        return 0;
    }

    uint32_t create(uint32_t classNumber, uint32_t *instance, const char *name) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        if (classNumber != applicationClass) return KWOS_RTMIDI_E_INVALID_CLASS;
        size_t len = strnlen(name, KWOS_RTMIDI_NAME_SIZE);
        // An empty name is refused, and so is one with no closing zero within
        // KWOS_RTMIDI_NAME_SIZE bytes.
        if (len == 0 || len >= KWOS_RTMIDI_NAME_SIZE) return KWOS_RTMIDI_E_INVALID_NAME;
        // The name must differ from those of all instances listed, the ports of other clients
        // included, not just from our own.
        for (const Port &p : ports())
            if (std::strcmp(p.name, name) == 0) return KWOS_RTMIDI_E_DUPLICATE_NAME;
        // Others may read from the port and subscribe to it, but not write to it: the client is
        // opened for output only.
        int port = snd_seq_create_simple_port(
            seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (port < 0) return resultOf(port);
        *instance = instanceNumber(client_, port);
        return 0;
    }

    // Links from the port are dropped from links_ as well. A stale entry would make removeLink()
    // report success for a link that a later port with the same number never had.
    uint32_t remove(uint32_t instance) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = open()) return rc;
        if (!isOwn(instance)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        int err = snd_seq_delete_simple_port(seq_, portOf(instance));
        if (err < 0) return err == -ENOENT ? KWOS_RTMIDI_E_INVALID_INSTANCE : resultOf(err);
        // The port's subscriptions went with it.
        std::erase_if(links_, [&](const Link &l) { return l.source == instance; });
        return 0;
    }

    uint32_t addLink(uint32_t source, uint32_t destination, uint32_t slot) override {
        std::lock_guard lock(mutex_);
        if (uint32_t rc = checkLink(source, destination, slot)) return rc;
        int err =
            snd_seq_connect_to(seq_, portOf(source), clientOf(destination), portOf(destination));
        if (err < 0) return err == -EBUSY ? KWOS_RTMIDI_E_INVALID_SETUP : resultOf(err);
        // Recorded only once the subscription exists: removeLink() uses the entry to tell a link
        // that the sequencer has ended from one that was never made.
        links_.push_back({source, destination});
        return 0;
    }

    uint32_t removeLink(uint32_t source, uint32_t destination, uint32_t slot) override {
        std::lock_guard lock(mutex_);
        // Looked up before the check, since the entry decides what a failed check means. A source
        // that was removed has no entries left, so an invalid instance with an entry points to the
        // destination.
        auto link = std::find(links_.begin(), links_.end(), Link{source, destination});
        uint32_t rc = checkLink(source, destination, slot);
        // When the destination's client quit, the sequencer ended the
        // subscription with its port: the link is gone already.
        if (rc == KWOS_RTMIDI_E_INVALID_INSTANCE && link != links_.end() && slot == 0) {
            links_.erase(link);
            return 0;
        }
        if (rc) return rc;
        int err =
            snd_seq_disconnect_to(seq_, portOf(source), clientOf(destination), portOf(destination));
        // A destination may vanish and return under the same numbers. The check then passes, but
        // the old subscription is gone; with an entry that counts as removed, without one it is an
        // invalid setup.
        if (err == -ENOENT && link != links_.end()) err = 0;  // gone with a port since made anew
        if (err < 0) return err == -ENOENT ? KWOS_RTMIDI_E_INVALID_SETUP : resultOf(err);
        if (link != links_.end()) links_.erase(link);
        return 0;
    }

    // The timer itself runs on the monotonic clock; opening the sequencer here makes a missing
    // driver show at setup.
    uint32_t timerSetup() override {
        std::lock_guard lock(mutex_);
        return open();
    }

    // Neither timer call takes mutex_, so they do not wait while sendSysex() holds it through its
    // pauses.
    uint32_t timerNow() override { return timer_.now(); }
    uint32_t timerControl(uint32_t command) override { return timer_.control(command); }

    // Sleeps without mutex_, so other threads can send meanwhile. clock_nanosleep() returns its
    // error instead of setting errno, and puts the time left into ts when interrupted. 1500 ms
    // becomes 1 s and 500000000 ns.
    uint32_t wait(uint32_t ms) override {
        timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
        while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
        }
        return 0;
    }

    // Each message is tried on its own, and the first error is what the caller gets. If the second
    // of three names an instance that is not ours, the first and third still go out and the result
    // is KWOS_RTMIDI_E_INVALID_INSTANCE.
    uint32_t send(const kwos_rtmidi_message *messages, uint32_t count) override {
        std::lock_guard lock(mutex_);
        // No open() here: a valid source comes from create(), which has opened the client already.
        if (!seq_) return KWOS_RTMIDI_E_INVALID_INSTANCE;  // no instance of ours exists yet
        uint32_t result = 0;
        for (uint32_t n = 0; n < count; ++n) {
            const kwos_rtmidi_message &m = messages[n];
            uint32_t len = messageLength(m.bytes[0]);
            // A length of 0 refuses the status byte. When the instance is wrong too, the parameter
            // error is the one reported.
            if (!isOwn(m.instance) || len == 0) {
                if (!result)
                    result = len ? KWOS_RTMIDI_E_INVALID_INSTANCE : KWOS_RTMIDI_E_INVALID_PARAMETER;
                continue;
            }
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            // Clears running status and any half-taken message, so that one bad message cannot
            // change how the next is read.
            snd_midi_event_reset_encode(encoder_);
            long used = snd_midi_event_encode(encoder_, m.bytes, len, &ev);
            // The encoder leaves the type at NONE when the bytes do not complete an event; there
            // is nothing to send then.
            if (used <= 0 || ev.type == SND_SEQ_EVENT_NONE) {
                if (!result) result = KWOS_RTMIDI_E_INVALID_PARAMETER;
                continue;
            }
            if (uint32_t rc = output(ev, m.instance); rc && !result) result = rc;
        }
        return result;
    }

    uint32_t sendSysex(const uint8_t *buffer, uint32_t length) override {
        // Held for the whole message, pauses included, so no other message of this client gets
        // between the parts.
        std::lock_guard lock(mutex_);
        if (!seq_) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        uint32_t source;
        // The header starts with the source instance in the machine's byte order; memcpy because
        // the buffer need not be aligned for a uint32_t.
        std::memcpy(&source, buffer, sizeof source);
        if (!isOwn(source)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        // `length` must cover at least the header, or the unsigned difference wraps. With the
        // header alone nothing is sent and the result is 0.
        const uint32_t len = length - KWOS_RTMIDI_SYSEX_HEADER;
        const uint8_t *bytes = buffer + KWOS_RTMIDI_SYSEX_HEADER;
        // A long message goes as several events of at most kSysexPart bytes,
        // one after the other, as the sequencer's own MIDI ports send it: an
        // event must fit the pool of every client it reaches.  Direct events
        // know no flow control, so after every kSysexBurst bytes the sender
        // pauses a millisecond: a receiver (even one with the default pool
        // of 200 cells) reads what came before its queue overflows.
        for (uint32_t at = 0; at < len; at += kSysexPart) {
            // For 1300 bytes, parts of 256 go out at 0, 256, 512 and 768, then comes the pause,
            // then 256 bytes at 1024 and the last 20 at 1280.
            if (at && at % kSysexBurst == 0) pauseAMillisecond();
            snd_seq_event_t ev;
            snd_seq_ev_clear(&ev);
            // The sequencer only reads the bytes of a variable-length event.
            snd_seq_ev_set_sysex(&ev, std::min(kSysexPart, len - at),
                                 const_cast<uint8_t *>(bytes + at));
            // The rest is useless once a part is missing, so the first failure ends the message;
            // parts already sent are not taken back.
            if (uint32_t rc = output(ev, source)) return rc;
        }
        return 0;
    }

  private:
    struct Link {
        uint32_t source, destination;
        bool operator==(const Link &) const = default;
    };

    std::mutex mutex_;  // the sequencer handle is not thread-safe
    snd_seq_t *seq_ = nullptr;
    snd_midi_event_t *encoder_ = nullptr;
    // Stays -1 until open() succeeds; isOwn() compares against it.
    int client_ = -1;
    RtmidiTimer timer_{monotonicMs};
    std::vector<Link> links_;        // subscriptions we made and have not ended
    std::vector<uint32_t> enabled_;  // hardware instances enabled and not yet disabled

    // Opens our sequencer client on first use, for output only (nothing would
    // read an input queue).  No device: the "no driver" code, checked before
    // libasound is asked so that it prints nothing.
    uint32_t open() {
        if (seq_) return 0;
        if (access(sequencerDevice, F_OK) != 0) return KWOS_RTMIDI_E_NO_DRIVER;
        // Both handles stay local until both exist. A failure thus leaves seq_ null, the next call
        // tries again from the start, and a set seq_ means that encoder_ is set too.
        snd_seq_t *seq = nullptr;
        int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0);
        if (err < 0) return resultOf(err);
        snd_midi_event_t *encoder = nullptr;
        err = snd_midi_event_new(256, &encoder);
        if (err < 0) {
            snd_seq_close(seq);
            return resultOf(err);
        }
        snd_seq_set_client_name(seq, "KW MIDI");
        seq_ = seq;
        encoder_ = encoder;
        client_ = snd_seq_client_id(seq);
        return 0;
    }

    // Needs an open sequencer. Each query moves on to the next number above the one held in the
    // info, so -1 starts from the beginning, and the port has to be set back to -1 for every
    // client.
    std::vector<Port> ports() {
        std::vector<Port> out;
        snd_seq_client_info_t *ci;
        snd_seq_port_info_t *pi;
        snd_seq_client_info_alloca(&ci);
        snd_seq_port_info_alloca(&pi);
        snd_seq_client_info_set_client(ci, -1);
        while (snd_seq_query_next_client(seq_, ci) >= 0) {
            int client = snd_seq_client_info_get_client(ci);
            snd_seq_port_info_set_client(pi, client);
            snd_seq_port_info_set_port(pi, -1);
            while (snd_seq_query_next_port(seq_, pi) >= 0) {
                Port p;
                if (describe(ci, pi, p)) out.push_back(p);
            }
        }
        return out;
    }

    // Shared by ports() and lookUp(), so both agree on what counts as an instance. On false, p is
    // not fully filled and must not be used.
    bool describe(snd_seq_client_info_t *ci, const snd_seq_port_info_t *pi, Port &p) const {
        int client = snd_seq_port_info_get_client(pi);
        unsigned capability = snd_seq_port_info_get_capability(pi),
                 type = snd_seq_port_info_get_type(pi);
        p.classNumber = classOfPort(client, client_, capability);
        // Class 0 means that the port is no instance of this service.
        if (!p.classNumber) return false;
        const bool kernel = snd_seq_client_info_get_type(ci) == kernelClientType;
        p.number = instanceNumber(client, snd_seq_port_info_get_port(pi));
        p.attributes = p.classNumber == hardwareClass ? attributesOfPort(type, kernel) : 0;
        // p.name is the name the service shows; the names in p.info are ALSA's own, cut only to
        // the size of their fields.
        alsa::instanceName(snd_seq_port_info_get_name(pi), p.name);
        kwos_rtmidi_port_info &i = p.info;
        std::memset(&i, 0, sizeof i);
        i.size = sizeof i;
        i.client = client;
        i.port = snd_seq_port_info_get_port(pi);
        i.kind =
            p.classNumber == hardwareClass ? kindOfPort(type, kernel) : KWOS_RTMIDI_KIND_SOFTWARE;
        i.type = type;
        i.capability = capability;
        i.kernelClient = kernel ? 1u : 0u;
        copyName(i.clientName, sizeof i.clientName, snd_seq_client_info_get_name(ci));
        copyName(i.portName, sizeof i.portName, snd_seq_port_info_get_name(pi));
        return true;
    }

    // Asks for the one client and port directly instead of listing them all. The number is checked
    // first, because clientOf() and portOf() are meant for instance numbers only.
    bool lookUp(uint32_t instance, Port &p) {
        if (!isInstanceNumber(instance)) return false;
        snd_seq_client_info_t *ci;
        snd_seq_port_info_t *pi;
        snd_seq_client_info_alloca(&ci);
        snd_seq_port_info_alloca(&pi);
        if (snd_seq_get_any_client_info(seq_, clientOf(instance), ci) < 0) return false;
        if (snd_seq_get_any_port_info(seq_, clientOf(instance), portOf(instance), pi) < 0)
            return false;
        return describe(ci, pi, p);
    }

    // Compares the client only. Whether the port still exists shows in the ALSA call that follows,
    // as with -ENOENT in remove().
    bool isOwn(uint32_t instance) const {
        return isInstanceNumber(instance) && clientOf(instance) == client_;
    }

    // The order of the checks matters to disable(): a missing port is reported even when the flag
    // is wrong.
    uint32_t checkHardware(uint32_t instance, uint32_t flag) {
        if (uint32_t rc = open()) return rc;
        Port p;
        if (!lookUp(instance, p)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        return flag == 1 ? 0 : KWOS_RTMIDI_E_INVALID_FLAG;
    }

    // The source must be ours, while the destination may be any instance that lookUp() finds. A
    // bad instance hides a bad slot, which is why removeLink() tests the slot itself for a
    // vanished destination.
    uint32_t checkLink(uint32_t source, uint32_t destination, uint32_t slot) {
        if (uint32_t rc = open()) return rc;
        Port p;
        if (!isOwn(source) || !lookUp(destination, p)) return KWOS_RTMIDI_E_INVALID_INSTANCE;
        return slot == 0 ? 0 : KWOS_RTMIDI_E_INVALID_PARAMETER;
    }

    // The event goes to the subscribers of the source port, so without a link it reaches nobody.
    // It bypasses both the queue and libasound's output buffer, so no drain has to follow.
    uint32_t output(snd_seq_event_t &ev, uint32_t source) {
        snd_seq_ev_set_source(&ev, portOf(source));
        snd_seq_ev_set_subs(&ev);
        snd_seq_ev_set_direct(&ev);
        int err = snd_seq_event_output_direct(seq_, &ev);
        return err < 0 ? resultOf(err) : 0;
    }
};

}  // namespace

// Built on the first call, which the language makes safe between threads; the sequencer is not
// opened until a method needs it.
RtmidiBackend &alsaRtmidi() {
    static AlsaRtmidi backend;
    return backend;
}

}  // namespace kw::os
