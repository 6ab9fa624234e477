// The C face of the environment, process id and file service: every call
// goes to the backend in force.
#include "kwos/file.h"

#include <cerrno>

#include "backend_slot.h"
#include "file_backend.h"

namespace {

// Checks the arguments of each call and passes it to the backend in the slot, so backends need not
// handle null pointers or negative handles. Nothing here catches exceptions, and the functions are
// noexcept: a backend that throws ends the process.
kw::os::BackendSlot<kw::os::FileBackend> slot(kw::os::linuxFiles);

}  // namespace

extern "C" {

kw::os::FileBackend *kwos_backend_file(kw::os::FileBackend *backend) noexcept {
    return slot.install(backend);
}

const char *kwos_env_get(const char *name) noexcept {
    return name ? slot.get().envGet(name) : nullptr;
}

uint32_t kwos_process_id(void) noexcept { return slot.get().processId(); }

int32_t kwos_current_directory(char *path, size_t size) noexcept {
    if (!path || size == 0) return EINVAL;
    return slot.get().currentDirectory(path, size);
}

// The handle goes to the backend as -1, a value that write and close refuse with EBADF.
int32_t kwos_file_create_new(const char *path, int32_t *handle) noexcept {
    if (!path || !*path || !handle) return EINVAL;
    *handle = -1;
    return slot.get().createNew(path, handle);
}

int32_t kwos_file_write(int32_t handle, const uint8_t *bytes, uint32_t size) noexcept {
    if (handle < 0) return EBADF;
    if (!bytes && size) return EINVAL;
    // An empty write succeeds without reaching the backend, so it does not show whether the handle
    // is open.
    return size ? slot.get().write(handle, bytes, size) : 0;
}

int32_t kwos_file_close(int32_t handle) noexcept {
    return handle < 0 ? EBADF : slot.get().close(handle);
}

int32_t kwos_file_delete(const char *path) noexcept {
    if (!path || !*path) return EINVAL;
    return slot.get().remove(path);
}

}  // extern "C"
