// The environment, the process id and files behind kwos/file.h: those of
// Linux, or another backend installed in their place.  Tests use real files
// in a scratch folder, so no simulation stands in here today.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kw::os {

class FileBackend {
  public:
    virtual ~FileBackend() = default;
    // As the kwos/file.h calls; pointers are not NULL, handles not negative.
    virtual const char *envGet(const char *name) = 0;
    virtual uint32_t processId() = 0;
    virtual int32_t currentDirectory(char *path, size_t size) = 0;
    virtual int32_t createNew(const char *path, int32_t *handle) = 0;
    virtual int32_t write(int32_t handle, const uint8_t *bytes, uint32_t size) = 0;
    virtual int32_t close(int32_t handle) = 0;
    virtual int32_t remove(const char *path) = 0;
};

// The Linux backend, kept for the process.
FileBackend &linuxFiles();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::FileBackend *kwos_backend_file(kw::os::FileBackend *backend) noexcept;
