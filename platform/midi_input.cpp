// The C face of the MIDI input service: a table of open inputs, each read
// by its own object (a Linux backend or the simulation).
#include "kwos/midi_input.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "midi_input_backend.h"

namespace kw::os {
namespace {

std::mutex tableMutex;
// Shared, so a read in progress keeps its input alive through a close.
std::vector<std::shared_ptr<MidiInput>> table;

int32_t enter(std::unique_ptr<MidiInput> input, int32_t *handle) {
    std::lock_guard lock(tableMutex);
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(input);
            *handle = static_cast<int32_t>(i + 1);
            return 0;
        }
    }
    if (table.size() >= 1024) return EMFILE;
    table.push_back(std::move(input));
    *handle = static_cast<int32_t>(table.size());
    return 0;
}

std::shared_ptr<MidiInput> find(int32_t handle) {
    std::lock_guard lock(tableMutex);
    if (handle < 1 || static_cast<size_t>(handle) > table.size()) return nullptr;
    return table[static_cast<size_t>(handle - 1)];
}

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
}  // namespace kw::os

using namespace kw::os;

extern "C" {

int32_t kwos_midi_input_open_serial(const char *path, uint32_t bits_per_second,
                                    int32_t *handle) noexcept {
    if (!path || !*path || !handle) return EINVAL;
    return guarded([&] {
        std::unique_ptr<MidiInput> input;
        int32_t rc = simMidiInputInstalled()
                         ? openSimMidiInput("serial " + std::string(path) + ' ' +
                                                std::to_string(bits_per_second),
                                            path, input)
                         : openSerialInput(path, bits_per_second, input);
        return rc ? rc : enter(std::move(input), handle);
    });
}

int32_t kwos_midi_input_open_sequencer(const char *port, int32_t *handle) noexcept {
    if (!port || !*port || !handle) return EINVAL;
    return guarded([&] {
        std::unique_ptr<MidiInput> input;
        int32_t rc = simMidiInputInstalled()
                         ? openSimMidiInput("sequencer " + std::string(port), port, input)
                         : openSequencerInput(port, input);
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
        return input->read(bytes, size, timeout_ms, *piece);
    });
}

int32_t kwos_midi_input_close(int32_t handle) noexcept {
    return guarded([&] {
        std::shared_ptr<MidiInput> input;
        {
            std::lock_guard lock(tableMutex);
            if (handle < 1 || static_cast<size_t>(handle) > table.size()) return EBADF;
            input = std::move(table[static_cast<size_t>(handle - 1)]);
        }
        return input ? 0 : EBADF;
    });
}

}  // extern "C"
