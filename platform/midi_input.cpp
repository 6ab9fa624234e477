// The C face of the MIDI input service: a table of open inputs, each read
// by its own object, opened by the backend in force.
#include "kwos/midi_input.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "backend_slot.h"
#include "midi_input_backend.h"

namespace kw::os {
namespace {

class LinuxMidiInputs final : public MidiInputBackend {
  public:
    int32_t openSerial(const char *path, uint32_t bitsPerSecond,
                       std::unique_ptr<MidiInput> &out) override {
        return openSerialInput(path, bitsPerSecond, out);
    }
    int32_t openSequencer(const char *port, std::unique_ptr<MidiInput> &out) override {
        return openSequencerInput(port, out);
    }
};

BackendSlot<MidiInputBackend> slot(linuxMidiInputs);

std::mutex tableMutex;
// Shared, so a read in progress keeps its input alive through a close.
std::vector<std::shared_ptr<MidiInput>> table;

// Reuses the lowest free slot before growing the table. A handle is the index plus 1, so 0 is
// never valid; after closing handle 2 of three, the next open gets 2 again.
int32_t enter(std::unique_ptr<MidiInput> input, int32_t *handle) {
    std::lock_guard lock(tableMutex);
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(input);
            *handle = static_cast<int32_t>(i + 1);
            return 0;
        }
    }
    // Reached only when no slot is free. On EMFILE the input is destroyed along with the parameter
    // that owns it.
    if (table.size() >= 1024) return EMFILE;
    table.push_back(std::move(input));
    *handle = static_cast<int32_t>(table.size());
    return 0;
}

// Null stands for a handle out of range as well as for a closed one. The returned copy keeps the
// input alive after the lock is released.
std::shared_ptr<MidiInput> find(int32_t handle) {
    std::lock_guard lock(tableMutex);
    if (handle < 1 || static_cast<size_t>(handle) > table.size()) return nullptr;
    return table[static_cast<size_t>(handle - 1)];
}

// Turns exceptions into error codes, since none may pass through the C interface; the call's own
// result is returned unchanged.
template <class F>
int32_t guarded(F &&call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return ENOMEM;
    } catch (...) {
        return EIO;
    }
}

}  // namespace

MidiInputBackend &linuxMidiInputs() {
    // Never deleted, so the reference stays valid until the process ends.
    static auto *inputs = new LinuxMidiInputs;
    return *inputs;
}

}  // namespace kw::os

using namespace kw::os;

extern "C" {

kw::os::MidiInputBackend *kwos_backend_midi_input(kw::os::MidiInputBackend *backend) noexcept {
    // Concerns later opens: an input already in the table keeps its own object and does not go
    // back through the slot.
    return slot.install(backend);
}

int32_t kwos_midi_input_open_serial(const char *path, uint32_t bits_per_second,
                                    int32_t *handle) noexcept {
    if (!path || !*path || !handle) return EINVAL;
    return guarded([&] {
        std::unique_ptr<MidiInput> input;
        // The open runs before enter() takes the table lock, so a slow device does not block calls
        // on other handles.
        int32_t rc = slot.get().openSerial(path, bits_per_second, input);
        return rc ? rc : enter(std::move(input), handle);
    });
}

int32_t kwos_midi_input_open_sequencer(const char *port, int32_t *handle) noexcept {
    if (!port || !*port || !handle) return EINVAL;
    return guarded([&] {
        std::unique_ptr<MidiInput> input;
        int32_t rc = slot.get().openSequencer(port, input);
        return rc ? rc : enter(std::move(input), handle);
    });
}

int32_t kwos_midi_input_source(int32_t handle, char text[KWOS_MIDI_INPUT_NAME_SIZE]) noexcept {
    if (!text) return EINVAL;
    return guarded([&] {
        auto input = find(handle);
        if (!input) return EBADF;
        std::snprintf(text, KWOS_MIDI_INPUT_NAME_SIZE, "%s", input->source().c_str());
        return 0;
    });
}

int32_t kwos_midi_input_read(int32_t handle, uint8_t *bytes, uint32_t size, uint32_t timeout_ms,
                             kwos_midi_input_piece *piece) noexcept {
    if (!bytes || size == 0 || !piece) return EINVAL;
    *piece = {};
    return guarded([&] {
        auto input = find(handle);
        if (!input) return EBADF;
        // The table lock is already released here, so a read waiting for its timeout does not hold
        // up other handles or a close of this one.
        return input->read(bytes, size, timeout_ms, *piece);
    });
}

int32_t kwos_midi_input_close(int32_t handle) noexcept {
    return guarded([&] {
        // Declared outside the locked block so that the input's destructor, if this is the last
        // owner, runs after the lock is released. If a read is still in progress, the input lives
        // until that read returns.
        std::shared_ptr<MidiInput> input;
        {
            std::lock_guard lock(tableMutex);
            if (handle < 1 || static_cast<size_t>(handle) > table.size()) return EBADF;
            input = std::move(table[static_cast<size_t>(handle - 1)]);
        }
        // A second close of the same handle finds the emptied slot and gets EBADF, unless a new
        // open has reused the slot.
        return input ? 0 : EBADF;
    });
}

}  // extern "C"
