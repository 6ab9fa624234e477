// A pseudo-terminal for the serial player's tests: the player opens the
// slave by its path, the test reads what arrives at the master.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kw::test {

// The kernel's termios2, read back to see the bit rate a device was set to
// (<asm/termbits.h> cannot live beside <termios.h>).
struct KernelTermios2 {
    uint32_t c_iflag, c_oflag, c_cflag, c_lflag;
    uint8_t c_line;
    uint8_t c_cc[19];
    uint32_t c_ispeed, c_ospeed;
};
constexpr unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);

struct Pty {
    int master = -1;
    int slave = -1;  // held by the test so the terminal stays up between opens
    std::string path;

    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        if (const char *name = ptsname(master)) path = name;
        slave = open(path.c_str(), O_RDWR | O_NOCTTY);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    bool ok() const { return master >= 0 && slave >= 0 && !path.empty(); }

    // Whatever has arrived, waiting up to `ms` for the first byte.
    std::vector<uint8_t> drain(int ms = 50) const {
        std::vector<uint8_t> out;
        uint8_t buffer[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, out.empty() ? ms : 5) > 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    // Output bit rate of the terminal as the kernel holds it.
    uint32_t bitRate() const {
        KernelTermios2 t{};
        if (ioctl(slave, kGetTermios2, &t) != 0) return 0xFFFFFFFFu;
        return t.c_ospeed;
    }
};

// Number of file descriptors the process holds.
inline int openDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace kw::test
