// MIDI input from a serial device: raw mode, any bit rate, each read stamped
// with the monotonic clock when it returns.
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "linux/serial_bitrate.h"
#include "midi_input_backend.h"

namespace kw::os {
namespace {

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// The overruns the driver has counted: the UART's own and the tty buffer's;
// nothing for a device whose driver keeps no count (a pseudo-terminal).
std::optional<uint64_t> overrunsCounted(int fd) {
    serial_icounter_struct counts{};
    if (ioctl(fd, TIOCGICOUNT, &counts) != 0) return std::nullopt;
    return static_cast<uint64_t>(static_cast<unsigned>(counts.overrun)) +
           static_cast<unsigned>(counts.buf_overrun);
}

class SerialInput final : public MidiInput {
  public:
    SerialInput(int fd, std::string path)
        : fd_(fd), path_(std::move(path)), overruns_(overrunsCounted(fd)) {}
    ~SerialInput() override { close(fd_); }

    int32_t read(uint8_t *bytes, uint32_t size, uint32_t timeoutMs,
                 kwos_midi_input_piece &piece) override {
        pollfd p{fd_, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs > INT32_MAX ? -1 : static_cast<int>(timeoutMs));
        if (ready < 0) return errno == EINTR ? 0 : errno;
        if (ready == 0) return 0;
        // Bytes still waiting are read before a hang-up is reported.
        ssize_t n = ::read(fd_, bytes, size);
        uint64_t now = monotonicUs();
        if (n > 0) {
            piece.time_us = now;
            piece.count = static_cast<uint32_t>(n);
            piece.overruns = newOverruns();
            return 0;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
        // End of file, or the device went (EIO for a terminal whose other
        // side closed, ENODEV/ENXIO for an unplugged adapter).
        return EPIPE;
    }

    std::string source() const override { return path_; }

  private:
    int fd_;
    std::string path_;
    std::optional<uint64_t> overruns_;  // the driver's count when last asked

    uint32_t newOverruns() {
        if (!overruns_) return 0;
        const auto now = overrunsCounted(fd_);
        if (!now || *now <= *overruns_) return 0;
        const uint64_t added = *now - *overruns_;
        overruns_ = now;
        return added > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(added);
    }
};

}  // namespace

int32_t openSerialInput(const char *path, uint32_t bitsPerSecond, std::unique_ptr<MidiInput> &out) {
    int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno ? errno : EIO;
    if (isatty(fd)) {
        termios tio{};
        if (tcgetattr(fd, &tio) != 0) {
            int code = errno;
            close(fd);
            return code ? code : EIO;
        }
        // Every byte as it came: no translation, no line editing, no modem
        // control that could hold the input.
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &tio) != 0) {
            int code = errno;
            close(fd);
            return code ? code : EIO;
        }
        if (bitsPerSecond) {
            if (int32_t rc = setBitRate(fd, bitsPerSecond)) {
                close(fd);
                return rc;
            }
        }
        tcflush(fd, TCIFLUSH);  // the recording starts now
    } else if (bitsPerSecond) {
        close(fd);
        return ENOTTY;
    }
    try {
        out = std::make_unique<SerialInput>(fd, path);
    } catch (...) {
        close(fd);
        throw;
    }
    return 0;
}

}  // namespace kw::os
