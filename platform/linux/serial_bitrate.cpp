// Any bit rate, standard or not (31250 for MIDI), through termios2/BOTHER.
#include "linux/serial_bitrate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>

// <sys/ioctl.h> pulls in the C library's termios, which clashes with the
// kernel's struct termios2 above.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept;

namespace kw::os {

int32_t setBitRate(int fd, uint32_t bitsPerSecond) noexcept {
    struct termios2 tio {};
    if (ioctl(fd, TCGETS2, &tio) != 0) return errno ? errno : EIO;
    tio.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = bitsPerSecond;
    tio.c_ospeed = bitsPerSecond;
    if (ioctl(fd, TCSETS2, &tio) != 0) return errno ? errno : EIO;
    return 0;
}

}  // namespace kw::os
