/*
 * Opens a pseudo-terminal through which another program can send MIDI bytes, and collects them
 * from the master side. open() must succeed before readAvailable() is used; the destructor closes
 * both sides, also after an open() that failed halfway.
 */
#include "pty_monitor.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kw::host {

PtyMonitor::~PtyMonitor() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
}

bool PtyMonitor::open(std::string &error) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
        return false;
    }
    slavePath_ = name;
    // The slave is held open here as well: on Linux, reading the master fails with EIO once the
    // last holder of the slave has closed it.
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
        error = slavePath_ + ": " + std::strerror(errno);
        return false;
    }
    // Raw mode on both sides: MIDI bytes such as 0x0A must pass unchanged.
    for (int fd : {slave_, master_}) {
        termios t{};
        if (tcgetattr(fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
    }
    // Without O_NONBLOCK the read loop in readAvailable() would wait for more bytes instead of
    // returning.
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    return true;
}

size_t PtyMonitor::readAvailable(std::vector<uint8_t> &into) {
    size_t total = 0;
    uint8_t buf[4096];
    for (;;) {
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            into.insert(into.end(), buf, buf + n);
            total += static_cast<size_t>(n);
            continue;
        }
        // A read broken off by a signal is tried again, so it is not taken for the end of the
        // bytes.
        if (n < 0 && errno == EINTR) continue;
        return total;  // EAGAIN: nothing more now
    }
}

}  // namespace kw::host
