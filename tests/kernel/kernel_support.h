// Shared by the test programs that run in the kernel stage's guest: MIDI
// bytes read back from a raw MIDI device or a sequencer client, a decoder
// that undoes running status, and the sequencer's own list of clients.
#pragma once

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kw::kernel {

using Bytes = std::vector<uint8_t>;
using Messages = std::vector<Bytes>;

inline std::string hex(const Bytes &bytes) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, "%s%02X", i ? " " : "", bytes[i]);
        s += b;
    }
    return s;
}

// One message a line, for a failure message that shows where two lists part.
inline std::string listing(const Messages &messages) {
    std::string s;
    for (size_t i = 0; i < messages.size(); ++i)
        s += std::to_string(i) + ": " + hex(messages[i]) + "\n";
    return s;
}

inline uint32_t dataBytesOf(uint8_t status) {
    switch (status & 0xF0) {
        case 0xC0:
        case 0xD0:
            return 1;
        default:
            return 2;
    }
}

// Splits a MIDI byte stream into whole messages, status byte first: running
// status is undone, a System Exclusive message runs from F0 through F7, and
// a data byte with no status before it stands alone (so it shows).
inline Messages decode(const Bytes &stream) {
    Messages out;
    uint8_t running = 0;
    Bytes current;
    uint32_t need = 0;
    bool sysex = false;
    for (uint8_t b : stream) {
        if (b >= 0xF8) {  // real-time bytes may come anywhere
            out.push_back({b});
            continue;
        }
        if (sysex) {
            if (b < 0x80) {
                current.push_back(b);
                continue;
            }
            if (b == 0xF7) {
                current.push_back(b);
                out.push_back(current);
                current.clear();
                sysex = false;
                continue;
            }
            out.push_back(current);  // cut short by another status byte
            current.clear();
            sysex = false;
        }
        if (b == 0xF0) {
            sysex = true;
            running = 0;
            current = {b};
            continue;
        }
        if (b >= 0x80) {
            if (!current.empty()) out.push_back(current);  // cut short
            current = {b};
            running = b < 0xF0 ? b : 0;
            need = b < 0xF0 ? dataBytesOf(b) : 0;
            if (need == 0) {
                out.push_back(current);
                current.clear();
            }
            continue;
        }
        if (current.empty()) {
            if (!running) {
                out.push_back({b});
                continue;
            }
            current = {running};
            need = dataBytesOf(running);
        }
        current.push_back(b);
        if (current.size() == need + 1) {
            out.push_back(current);
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

// The 32 messages of the controller reset: reset all controllers and all
// sound off on each of the 16 channels.
inline Messages controllerReset() {
    Messages out;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        out.push_back({uint8_t(0xB0 | ch), 121, 0});
        out.push_back({uint8_t(0xB0 | ch), 120, 0});
    }
    return out;
}

inline Messages operator+(Messages a, const Messages &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Everything a device file gives from the moment the object exists until
// collect(): a thread reads it as it comes, so no kernel buffer fills.
class ByteReader {
  public:
    explicit ByteReader(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) return;
        // A raw MIDI device takes input once it is first polled or read (a
        // virmidi device drops what comes before): poll now, not when the
        // thread first runs.
        pollfd p{fd_, POLLIN, 0};
        (void)poll(&p, 1, 0);
        thread_ = std::thread([this] { run(); });
    }
    ~ByteReader() { stop(); }
    bool ok() const { return fd_ >= 0; }

    // The bytes once none has come for `idleMs`.
    Bytes collect(int idleMs = 700) {
        size_t seen = SIZE_MAX;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(idleMs));
            std::lock_guard hold(lock_);
            if (bytes_.size() == seen) break;
            seen = bytes_.size();
        }
        stop();
        return bytes_;
    }

  private:
    void run() {
        pollfd p{fd_, POLLIN, 0};
        uint8_t buffer[256];
        while (!done_.load()) {
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard hold(lock_);
                bytes_.insert(bytes_.end(), buffer, buffer + n);
            }
        }
    }
    void stop() {
        done_.store(true);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::mutex lock_;
    Bytes bytes_;
};

// A sequencer client of the test's own with one writable port, of the type
// a synthesizer has unless told otherwise.  It can read what arrives, as
// MIDI bytes.
class SeqClient {
  public:
    SeqClient(const char *clientName, const char *portName,
              unsigned type = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_SYNTHESIZER) {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
            seq_ = nullptr;
            return;
        }
        snd_seq_set_client_name(seq_, clientName);
        port_ = snd_seq_create_simple_port(
            seq_, portName, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE, type);
        snd_midi_event_new(4096, &decoder_);
        snd_midi_event_no_status(decoder_, 1);
    }
    ~SeqClient() { quit(); }
    bool ok() const { return seq_ && port_ >= 0; }
    int client() const { return seq_ ? snd_seq_client_id(seq_) : -1; }

    // The client leaves the sequencer, as a program does that quits.
    void quit() {
        if (decoder_) snd_midi_event_free(decoder_);
        decoder_ = nullptr;
        if (seq_) snd_seq_close(seq_);
        seq_ = nullptr;
    }

    // The MIDI bytes of every event that arrives until none has come for
    // `idleMs` (subscription notices left out).
    Bytes drain(int idleMs = 700) {
        Bytes out;
        for (;;) {
            if (snd_seq_event_input_pending(seq_, 1) == 0) {
                std::vector<pollfd> fds(
                    static_cast<size_t>(snd_seq_poll_descriptors_count(seq_, POLLIN)));
                snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(fds.size()),
                                         POLLIN);
                if (poll(fds.data(), fds.size(), idleMs) <= 0) return out;
            }
            snd_seq_event_t *ev = nullptr;
            if (snd_seq_event_input(seq_, &ev) < 0 || !ev) return out;
            if (ev->type == SND_SEQ_EVENT_PORT_SUBSCRIBED ||
                ev->type == SND_SEQ_EVENT_PORT_UNSUBSCRIBED)
                continue;
            uint8_t buffer[4096];
            long n = snd_midi_event_decode(decoder_, buffer, sizeof buffer, ev);
            if (n > 0) out.insert(out.end(), buffer, buffer + n);
        }
    }

  private:
    snd_seq_t *seq_ = nullptr;
    int port_ = -1;
    snd_midi_event_t *decoder_ = nullptr;
};

// The sequencer's clients and ports as /proc/asound/seq/clients lists them.
inline std::string sequencerClients() {
    std::ifstream in("/proc/asound/seq/clients");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The names of every port of every client called `clientName`.
inline std::vector<std::string> portsOfClient(const std::string &clientName) {
    std::vector<std::string> ports;
    std::istringstream in(sequencerClients());
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("Client ", 0) == 0)
            inside = line.find("\"" + clientName + "\"") != std::string::npos;
        if (inside && line.rfind("  Port ", 0) == 0) {
            size_t a = line.find('"'), b = line.rfind('"');
            if (a != std::string::npos && b > a) ports.push_back(line.substr(a + 1, b - a - 1));
        }
    }
    return ports;
}

inline int clientsCalled(const std::string &clientName) {
    int n = 0;
    std::istringstream in(sequencerClients());
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Client ", 0) == 0 &&
            line.find("\"" + clientName + "\"") != std::string::npos)
            ++n;
    return n;
}

}  // namespace kw::kernel
