// MIDI input from a serial device: raw mode, any bit rate, each read stamped
// with the monotonic clock when it returns.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "linux/serial_bitrate.h"
#include "midi_input_backend.h"

namespace kw::os {
namespace {

uint64_t monotonicUs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

class SerialInput final : public MidiInput {
  public:
    SerialInput(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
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
