// Serial devices opened by path: raw mode for terminals, ordered writes.
#include "kwos/serial.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "linux/serial_bitrate.h"

extern "C" {

int32_t kwos_serial_open(const char *path, int32_t *handle) noexcept {
    if (!path || !handle) return EINVAL;
    // Non-blocking for the open itself, so a port without carrier does not
    // hold us; writes block as usual afterwards.
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno ? errno : EIO;
    termios tio{};
    if (isatty(fd) && tcgetattr(fd, &tio) == 0) {
        // No byte may be translated on its way out; the line has no modem
        // control that could stop it.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            int code = errno;
            close(fd);
            return code ? code : EIO;
        }
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *handle = fd;
    return 0;
}

int32_t kwos_serial_set_bitrate(int32_t handle, uint32_t bits_per_second) noexcept {
    if (handle < 0) return EBADF;
    if (!isatty(handle)) return errno == EBADF ? EBADF : ENOTTY;
    return kw::os::setBitRate(handle, bits_per_second);
}

int32_t kwos_serial_write(int32_t handle, const uint8_t *bytes, uint32_t count,
                          uint32_t *written) noexcept {
    uint32_t done = 0;
    int32_t result = 0;
    if (handle < 0) {
        result = EBADF;
    } else if (count > 0 && !bytes) {
        result = EINVAL;
    }
    while (result == 0 && done < count) {
        ssize_t n = write(handle, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno ? errno : EIO;
        } else {
            done += static_cast<uint32_t>(n);
        }
    }
    if (written) *written = done;
    return result;
}

int32_t kwos_serial_close(int32_t handle) noexcept {
    if (handle < 0) return EBADF;
    return close(handle) == 0 ? 0 : errno;
}

}  // extern "C"
