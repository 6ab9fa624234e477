// MIDI input from a port of the ALSA sequencer: our own input port subscribes
// to it, the sequencer stamps every event with the real time of our queue as
// it delivers it, and each event is written out as MIDI bytes with their
// status.  Announcements of the system client tell when the port goes away.
#include <alsa/asoundlib.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "linux/sequencer_port_name.h"
#include "midi_input_backend.h"

namespace kw::os {
namespace {

constexpr const char *kSequencerDevice = "/dev/snd/seq";

// The kernel keeps at most this many cells (28 bytes each) for a client's
// input: the largest event that can reach us, a System Exclusive message of
// about 55 KB.  Longer ones arrive in several events (a sender splits them),
// whose bytes come out one after the other.
constexpr size_t kInputCells = 2000;
// What one read from the kernel must take: the largest event and its header.
constexpr size_t kInputBufferBytes = 64 * 1024;

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

int32_t errnoOf(int err) { return err < 0 ? -err : EIO; }

class SequencerInput final : public MidiInput {
  public:
    ~SequencerInput() override {
        if (decoder_) snd_midi_event_free(decoder_);
        if (seq_) snd_seq_close(seq_);  // takes the port, subscription and queue with it
    }

    int32_t open(const char *port) {
        if (access(kSequencerDevice, F_OK) != 0) return ENODEV;
        int err = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
        if (err < 0) {
            seq_ = nullptr;
            return err == -ENOENT ? ENODEV : errnoOf(err);
        }
        snd_seq_set_client_name(seq_, "KW MIDI");
        own_ = snd_seq_client_id(seq_);
        // A kernel that refuses the larger pool keeps its default: events
        // that need more cells than it holds are then counted as overruns.
        (void)snd_seq_set_client_pool_input(seq_, kInputCells);
        if ((err = snd_seq_set_input_buffer_size(seq_, kInputBufferBytes)) < 0) return errnoOf(err);
        if (!findSource(port)) return ENOENT;

        queue_ = snd_seq_alloc_named_queue(seq_, "KW MIDI input");
        if (queue_ < 0) return errnoOf(queue_);
        snd_seq_port_info_t *pi;
        snd_seq_port_info_alloca(&pi);
        snd_seq_port_info_set_name(pi, "KW MIDI Input");
        snd_seq_port_info_set_capability(pi, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
        snd_seq_port_info_set_type(pi,
                                   SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_port_info_set_timestamping(pi, 1);
        snd_seq_port_info_set_timestamp_real(pi, 1);
        snd_seq_port_info_set_timestamp_queue(pi, queue_);
        if ((err = snd_seq_create_port(seq_, pi)) < 0) return errnoOf(err);
        port_ = snd_seq_port_info_get_port(pi);

        // The subscription itself asks for the real-time stamps of our queue.
        snd_seq_port_subscribe_t *sub;
        snd_seq_port_subscribe_alloca(&sub);
        snd_seq_addr_t dest{static_cast<unsigned char>(own_), static_cast<unsigned char>(port_)};
        snd_seq_port_subscribe_set_sender(sub, &sourceAddr_);
        snd_seq_port_subscribe_set_dest(sub, &dest);
        snd_seq_port_subscribe_set_queue(sub, queue_);
        snd_seq_port_subscribe_set_time_update(sub, 1);
        snd_seq_port_subscribe_set_time_real(sub, 1);
        if ((err = snd_seq_subscribe_port(seq_, sub)) < 0) return errnoOf(err);
        // Without the announcements a vanished port is noticed only by silence.
        snd_seq_connect_from(seq_, port_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);

        if ((err = snd_midi_event_new(256, &decoder_)) < 0) {
            decoder_ = nullptr;
            return errnoOf(err);
        }
        snd_midi_event_no_status(decoder_, 1);  // every message with its status byte

        if ((err = snd_seq_start_queue(seq_, queue_, nullptr)) < 0) return errnoOf(err);
        snd_seq_drain_output(seq_);
        startUs_ = monotonicUs();
        return 0;
    }

    int32_t read(uint8_t *bytes, uint32_t size, uint32_t timeoutMs,
                 kwos_midi_input_piece &piece) override {
        if (pendingAt_ < pending_.size()) return deliver(bytes, size, piece);
        if (ended_) return EPIPE;
        // An overflow noticed while nothing else came is reported on its own.
        struct Overruns {
            uint32_t &count;
            kwos_midi_input_piece &piece;
            ~Overruns() { piece.overruns = std::exchange(count, 0); }
        } report{overruns_, piece};
        for (bool waited = false;;) {
            snd_seq_event_t *ev = nullptr;
            int err = snd_seq_event_input(seq_, &ev);
            if (err == -EAGAIN) {
                if (waited) return 0;
                if (int32_t rc = waitForInput(timeoutMs)) return rc;
                waited = true;
                continue;
            }
            if (err == -ENOSPC) {
                // The kernel's queue for us overflowed and was emptied:
                // events were lost.  Counted; the input goes on.
                ++overruns_;
                continue;
            }
            if (err < 0) return err == -ENODEV ? EPIPE : errnoOf(err);
            if (!ev) continue;
            if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
                noteAnnouncement(*ev);
                if (ended_) return EPIPE;
                continue;
            }
            if (!decode(*ev)) continue;
            return deliver(bytes, size, piece);
        }
    }

    std::string source() const override { return sourceName_; }

  private:
    snd_seq_t *seq_ = nullptr;
    snd_midi_event_t *decoder_ = nullptr;
    int own_ = -1;
    int queue_ = -1;
    int port_ = -1;
    snd_seq_addr_t sourceAddr_{};
    std::string sourceName_;
    uint64_t startUs_ = 0;
    std::vector<uint8_t> pending_;
    size_t pendingAt_ = 0;
    uint64_t pendingTime_ = 0;
    bool ended_ = false;
    uint32_t overruns_ = 0;  // not yet reported

    bool findSource(const char *given) {
        const std::string name = given;
        const auto address = alsa::portAddress(name);
        snd_seq_client_info_t *ci;
        snd_seq_port_info_t *pi;
        snd_seq_client_info_alloca(&ci);
        snd_seq_port_info_alloca(&pi);
        snd_seq_client_info_set_client(ci, -1);
        while (snd_seq_query_next_client(seq_, ci) >= 0) {
            int client = snd_seq_client_info_get_client(ci);
            if (client == own_) continue;
            snd_seq_port_info_set_client(pi, client);
            snd_seq_port_info_set_port(pi, -1);
            while (snd_seq_query_next_port(seq_, pi) >= 0) {
                const unsigned caps = snd_seq_port_info_get_capability(pi);
                constexpr unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
                if ((caps & readable) != readable) continue;
                const int port = snd_seq_port_info_get_port(pi);
                const char *portName = snd_seq_port_info_get_name(pi);
                bool hit = address ? (address->first == client && address->second == port)
                                   : alsa::portNameMatches(name, portName);
                if (!hit) continue;
                sourceAddr_ = {static_cast<unsigned char>(client),
                               static_cast<unsigned char>(port)};
                sourceName_ = std::to_string(client) + ':' + std::to_string(port) + ' ' +
                              (portName ? portName : "");
                return true;
            }
        }
        return false;
    }

    int32_t waitForInput(uint32_t timeoutMs) {
        int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
        std::vector<pollfd> fds(static_cast<size_t>(count > 0 ? count : 1));
        count =
            snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
        int ready = poll(fds.data(), static_cast<nfds_t>(count),
                         timeoutMs > INT32_MAX ? -1 : static_cast<int>(timeoutMs));
        if (ready < 0 && errno != EINTR) return errno;
        return 0;
    }

    void noteAnnouncement(const snd_seq_event_t &ev) {
        switch (ev.type) {
            case SND_SEQ_EVENT_CLIENT_EXIT:
                if (ev.data.addr.client == sourceAddr_.client) ended_ = true;
                break;
            case SND_SEQ_EVENT_PORT_EXIT:
                if (ev.data.addr.client == sourceAddr_.client &&
                    ev.data.addr.port == sourceAddr_.port)
                    ended_ = true;
                break;
            case SND_SEQ_EVENT_PORT_UNSUBSCRIBED:
                if (ev.data.connect.sender.client == sourceAddr_.client &&
                    ev.data.connect.sender.port == sourceAddr_.port &&
                    ev.data.connect.dest.client == own_ && ev.data.connect.dest.port == port_)
                    ended_ = true;
                break;
            default:
                break;
        }
    }

    // The event's bytes into pending_, with its time; false for an event
    // that carries no MIDI message.
    bool decode(const snd_seq_event_t &ev) {
        size_t room = 16;
        if (snd_seq_ev_is_variable(&ev)) room += ev.data.ext.len;
        pending_.resize(room);
        long n = snd_midi_event_decode(decoder_, pending_.data(), static_cast<long>(room), &ev);
        if (n <= 0) {
            pending_.clear();
            pendingAt_ = 0;
            return false;
        }
        pending_.resize(static_cast<size_t>(n));
        pendingAt_ = 0;
        const bool stamped = snd_seq_ev_is_real(&ev) && ev.queue == queue_;
        const uint64_t time = stamped ? startUs_ +
                                            static_cast<uint64_t>(ev.time.time.tv_sec) * 1000000u +
                                            static_cast<uint64_t>(ev.time.time.tv_nsec) / 1000u
                                      : monotonicUs();
        // The queue's time moves on by whole ticks of its timer and is
        // interpolated in between: a tick handled late steps it back by a
        // fraction of a tick (0.7 ms seen on a loaded machine).  Times never
        // go back, so messages keep the order they came in.
        pendingTime_ = std::max(time, pendingTime_);
        return true;
    }

    int32_t deliver(uint8_t *bytes, uint32_t size, kwos_midi_input_piece &piece) {
        size_t n = std::min<size_t>(size, pending_.size() - pendingAt_);
        std::memcpy(bytes, pending_.data() + pendingAt_, n);
        pendingAt_ += n;
        piece.time_us = pendingTime_;
        piece.count = static_cast<uint32_t>(n);
        return 0;
    }
};

}  // namespace

int32_t openSequencerInput(const char *port, std::unique_ptr<MidiInput> &out) {
    auto input = std::make_unique<SequencerInput>();
    if (int32_t rc = input->open(port)) return rc;
    out = std::move(input);
    return 0;
}

}  // namespace kw::os
