// The scripted MIDI input for tests: pieces pushed with their times come out
// of reads in order, then a hang-up if the test asked for one.  With nothing
// left to read, a read waits its time on the OS layer's clock (at once on the
// virtual clock).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kwos/clock.h"
#include "kwos_sim.h"
#include "midi_input_backend.h"

namespace kw::os {
namespace {

// Plays a prepared list of byte pieces to a reader as if they came from a MIDI port. The test-side
// functions fill one shared script, and an input opened through the backend takes from its front
// until it is empty, then reports a hang-up or waits. An input carries only its source name, so
// two inputs open at once draw on the same pieces. Install comes before the pushes, since it
// empties the script.
struct Piece {
    std::vector<uint8_t> bytes;
    uint64_t timeUs;
    uint32_t overruns = 0;
};

// Guarded by `mutex`, since a test may push on one thread while another one reads.
struct Script {
    std::mutex mutex;
    std::deque<Piece> pieces;
    bool hungUp = false;
    int32_t failOpen = 0;
    uint32_t overruns = 0;  // for the next piece pushed
    std::string opened;
};

Script script;

class SimInput final : public MidiInput {
  public:
    explicit SimInput(std::string source) : source_(std::move(source)) {}

    int32_t read(uint8_t *bytes, uint32_t size, uint32_t timeoutMs,
                 kwos_midi_input_piece &piece) override {
        {
            std::lock_guard lock(script.mutex);
            if (!script.pieces.empty()) {
                Piece &p = script.pieces.front();
                // A read smaller than the piece takes its front and leaves the rest for the next
                // read. With 5 bytes and a size of 3 the reads give 3 and then 2, both with the
                // piece's time; the overruns go out with the first of them only.
                uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, p.bytes.size()));
                std::memcpy(bytes, p.bytes.data(), n);
                piece.time_us = p.timeUs;
                piece.count = n;
                piece.overruns = std::exchange(p.overruns, 0);
                p.bytes.erase(p.bytes.begin(), p.bytes.begin() + n);
                if (p.bytes.empty()) script.pieces.pop_front();
                return 0;
            }
            if (script.hungUp) return EPIPE;
        }
        // The lock is released before the wait, so pieces can be pushed meanwhile; this read still
        // ends with nothing, and the next one picks them up.
        kwos_clock_wait_ms(timeoutMs);
        return 0;
    }

    std::string source() const override { return source_; }

  private:
    std::string source_;
};

// An input on the script.  `opened` says what was asked for ("serial PATH
// RATE", "sequencer PORT"), `source` names it as the input's source.
int32_t openScripted(const std::string &opened, const std::string &source,
                     std::unique_ptr<MidiInput> &out) {
    std::lock_guard lock(script.mutex);
    // Noted before the failure check, so a test can see a refused open too.
    script.opened = opened;
    if (int32_t rc = script.failOpen) {
        // One open uses up the failure; the next one goes through.
        script.failOpen = 0;
        return rc;
    }
    out = std::make_unique<SimInput>(source);
    return 0;
}

class SimInputs final : public MidiInputBackend {
  public:
    int32_t openSerial(const char *path, uint32_t bitsPerSecond,
                       std::unique_ptr<MidiInput> &out) override {
        return openScripted("serial " + std::string(path) + ' ' + std::to_string(bitsPerSecond),
                            path, out);
    }
    int32_t openSequencer(const char *port, std::unique_ptr<MidiInput> &out) override {
        return openScripted("sequencer " + std::string(port), port, out);
    }
};

SimInputs &simInputs() {
    static auto *inputs = new SimInputs;
    return *inputs;
}

}  // namespace
}  // namespace kw::os

using kw::os::script;

extern "C" {

void kwos_sim_midi_input_install(void) noexcept {
    std::lock_guard lock(script.mutex);
    script.pieces.clear();
    script.hungUp = false;
    script.failOpen = 0;
    script.overruns = 0;
    script.opened.clear();
    kwos_backend_midi_input(&kw::os::simInputs());
}

void kwos_sim_midi_input_uninstall(void) noexcept {
    kwos_backend_midi_input(nullptr);
    std::lock_guard lock(script.mutex);
    script.pieces.clear();
    script.hungUp = false;
    script.failOpen = 0;
}

void kwos_sim_midi_input_push(const uint8_t *bytes, uint32_t count, uint64_t time_us) noexcept {
    if (!bytes || count == 0) return;
    try {
        std::lock_guard lock(script.mutex);
        // Overruns add up between pushes: 2 and then 3 give the next piece 5, and the piece after
        // it 0.
        script.pieces.push_back({std::vector<uint8_t>(bytes, bytes + count), time_us,
                                 std::exchange(script.overruns, 0)});
    } catch (...) {
    }
}

void kwos_sim_midi_input_overrun(uint32_t count) noexcept {
    std::lock_guard lock(script.mutex);
    script.overruns += count;
}

void kwos_sim_midi_input_hang_up(void) noexcept {
    std::lock_guard lock(script.mutex);
    script.hungUp = true;
}

void kwos_sim_midi_input_fail_open(int32_t code) noexcept {
    std::lock_guard lock(script.mutex);
    script.failOpen = code;
}

uint32_t kwos_sim_midi_input_opened(char *text, uint32_t size) noexcept {
    std::lock_guard lock(script.mutex);
    if (text && size) std::snprintf(text, size, "%s", script.opened.c_str());
    // The full length, even when the text was cut to size - 1 characters.
    return static_cast<uint32_t>(script.opened.size());
}

}  // extern "C"
