// The environment, the process id and files on Linux: getenv, getpid,
// getcwd, open with O_EXCL|O_NOFOLLOW, write, close and unlink.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_backend.h"

namespace kw::os {
namespace {

// Removes a file of ours left under `path`.  Anything else under the name is
// refused and left alone: a symbolic link, a file that is not regular or not
// ours, and a file with a second hard link, which may be someone else's file
// under our name.  Removing only takes the name away; nothing that exists is
// ever written.
int32_t removeLeftover(const char *path) {
    struct stat st;
    if (lstat(path, &st) != 0) return errno == ENOENT ? 0 : errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return EPERM;
    if (unlink(path) != 0 && errno != ENOENT) return errno;
    return 0;
}

class LinuxFiles final : public FileBackend {
  public:
    const char *envGet(const char *name) override { return std::getenv(name); }

    uint32_t processId() override { return static_cast<uint32_t>(getpid()); }

    int32_t currentDirectory(char *path, size_t size) override {
        return getcwd(path, size) ? 0 : errno;
    }

    int32_t createNew(const char *path, int32_t *handle) override {
        if (int32_t error = removeLeftover(path)) return error;
        // O_EXCL fails on anything that appeared under the name meanwhile (a
        // symbolic link included), so only the new file of our own is written.
        int fd;
        do {
            fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return errno;
        *handle = fd;
        return 0;
    }

    int32_t write(int32_t handle, const uint8_t *bytes, uint32_t size) override {
        uint32_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(handle, bytes + done, size - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return EIO;
            done += static_cast<uint32_t>(n);
        }
        return 0;
    }

    int32_t close(int32_t handle) override { return ::close(handle) == 0 ? 0 : errno; }

    int32_t remove(const char *path) override { return unlink(path) == 0 ? 0 : errno; }
};

}  // namespace

FileBackend &linuxFiles() {
    static auto *files = new LinuxFiles;
    return *files;
}

}  // namespace kw::os
