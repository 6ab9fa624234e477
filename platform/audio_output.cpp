// The C face of the audio output service: a table of open devices, each
// served by its own object, opened by the backend in force.
#include "kwos/audio_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "audio_output_backend.h"
#include "backend_slot.h"

namespace kw::os {
namespace {

// Turns small integer handles into shared device objects and forwards each C call to the object
// behind its handle. An open checks its arguments, asks the backend in the slot for a device and
// enters it in the table; later calls look the handle up, then work on their own reference. The
// mutex covers only the table, so a write that waits for one device does not hold up calls on
// another.
std::mutex tableMutex;
// Shared, so a write or a reading of the counters keeps its device alive
// through a close on another thread.
std::vector<std::shared_ptr<AudioOutput>> table;

// Handle n stands for table[n - 1], so 0 is not a handle. The first empty entry is reused: after
// handle 2 of 3 is closed, the next open gets 2 again.
int32_t enter(std::unique_ptr<AudioOutput> output, int32_t *handle) {
    std::lock_guard lock(tableMutex);
    for (size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(output);
            *handle = static_cast<int32_t>(i + 1);
            return 0;
        }
    }
    // Reached only when no entry is empty, so 256 limits the devices open at once, not the opens
    // over time.
    if (table.size() >= 256) return EMFILE;
    table.push_back(std::move(output));
    *handle = static_cast<int32_t>(table.size());
    return 0;
}

// Returns a copy made under the lock; a handle out of range or already closed gives an empty
// pointer, which the callers turn into EBADF.
std::shared_ptr<AudioOutput> find(int32_t handle) {
    std::lock_guard lock(tableMutex);
    if (handle < 1 || static_cast<size_t>(handle) > table.size()) return nullptr;
    return table[static_cast<size_t>(handle - 1)];
}

// The C functions are noexcept, so an exception leaving one would end the process; here it becomes
// an errno value instead.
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

// "wav:PATH" and "flac:PATH" name sound files; everything else is a PCM.
bool fileDevice(const char *device, const char *&path, bool &flac) {
    if (std::strncmp(device, "wav:", 4) == 0) {
        // Points into the caller's string, so it lives only as long as `device`.
        path = device + 4;
        flac = false;
        return true;
    }
    if (std::strncmp(device, "flac:", 5) == 0) {
        path = device + 5;
        flac = true;
        return true;
    }
    return false;
}

class LinuxAudio final : public AudioBackend {
  public:
    int32_t open(const char *device, uint32_t rate, uint32_t latencyMs,
                 std::unique_ptr<AudioOutput> &output) override {
        const char *path = nullptr;
        bool flac = false;
        if (fileDevice(device, path, flac))
            return *path ? openFileOutput(path, flac, rate, output) : EINVAL;
        return openAlsaOutput(device, rate, latencyMs, output);
    }

    // Skips fileDevice, so probing creates no sound file.
    int32_t probe(const char *device) override {
        std::unique_ptr<AudioOutput> output;
        if (int32_t rc = openAlsaOutput(device, 48000, 100, output)) return rc;
        return output->close();
    }

    std::vector<kwos_audio_device> list() override { return listAlsaOutputs(); }
};

// Holds the function, not its result: the Linux backend is first made when a call needs it.
BackendSlot<AudioBackend> slot(linuxAudio);

}  // namespace

AudioBackend &linuxAudio() {
    // Never deleted, so it stays usable while other static objects are destroyed at exit.
    static auto *audio = new LinuxAudio;
    return *audio;
}

}  // namespace kw::os

using namespace kw::os;

extern "C" {

kw::os::AudioBackend *kwos_backend_audio(kw::os::AudioBackend *backend) noexcept {
    // Devices already open keep their objects; only later opens, probes and lists see the change.
    return slot.install(backend);
}

int32_t kwos_audio_open(const char *device, uint32_t rate, uint32_t latency_ms,
                        int32_t *handle) noexcept {
    if (!device || !*device || !handle || rate < 8000 || rate > 192000) return EINVAL;
    return guarded([&] {
        std::unique_ptr<AudioOutput> output;
        int32_t rc = slot.get().open(device, rate, latency_ms, output);
        if (rc) return rc;
        rc = enter(std::move(output), handle);
        // A full table returns before the pointer is moved from, so `output` still owns the device
        // and can close it.
        if (rc) output->close();
        return rc;
    });
}

int32_t kwos_audio_format_of(int32_t handle, kwos_audio_format *format) noexcept {
    if (!format) return EINVAL;
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        *format = output->format();
        return 0;
    });
}

int32_t kwos_audio_write(int32_t handle, const float *frames, uint32_t count) noexcept {
    if (!frames && count) return EINVAL;
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        // Backends are promised a count above 0; an empty write still reports a bad handle.
        return count ? output->write(frames, count) : 0;
    });
}

int32_t kwos_audio_played(int32_t handle, uint64_t *frames) noexcept {
    if (!frames) return EINVAL;
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        *frames = output->played();
        return 0;
    });
}

int32_t kwos_audio_written(int32_t handle, uint64_t *frames) noexcept {
    if (!frames) return EINVAL;
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        *frames = output->written();
        return 0;
    });
}

int32_t kwos_audio_underruns(int32_t handle, uint32_t *count) noexcept {
    if (!count) return EINVAL;
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        *count = output->underruns();
        return 0;
    });
}

int32_t kwos_audio_finish(int32_t handle, int32_t drain) noexcept {
    return guarded([&] {
        auto output = find(handle);
        if (!output) return EBADF;
        return output->finish(drain != 0);
    });
}

int32_t kwos_audio_close(int32_t handle) noexcept {
    return guarded([&] {
        std::shared_ptr<AudioOutput> output;
        {
            std::lock_guard lock(tableMutex);
            if (handle < 1 || static_cast<size_t>(handle) > table.size()) return EBADF;
            // Empties the entry under the lock, so a second close gets EBADF. The handle is gone
            // even if close() then reports an error.
            output = std::move(table[static_cast<size_t>(handle - 1)]);
        }
        return output ? output->close() : EBADF;
    });
}

int32_t kwos_audio_probe(const char *device) noexcept {
    if (!device || !*device) return EINVAL;
    return guarded([&] { return slot.get().probe(device); });
}

uint32_t kwos_audio_list(kwos_audio_device *out, uint32_t max) noexcept {
    try {
        const std::vector<kwos_audio_device> list = slot.get().list();
        for (uint32_t i = 0; out && i < max && i < list.size(); ++i) out[i] = list[i];
        // The full number, not the number copied: with 5 devices and `max` 3, three are copied and
        // 5 is returned.
        return static_cast<uint32_t>(list.size());
    } catch (...) {
        return 0;
    }
}

}  // extern "C"
