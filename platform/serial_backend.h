// The serial devices behind kwos/serial.h.  Devices are opened as the kernel
// offers them (a pseudo-terminal serves a test as well as a UART), so what a
// backend chooses is where the listing looks for the machine's devices.
#pragma once

#include <string>

namespace kw::os {

class SerialBackend {
  public:
    virtual ~SerialBackend() = default;
    // The folder that holds the device nodes ("/dev") and the one that
    // describes the terminals ("/sys/class/tty").
    virtual std::string deviceFolder() = 0;
    virtual std::string ttyClassFolder() = 0;
};

// The Linux backend, kept for the process.
SerialBackend &linuxSerial();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::SerialBackend *kwos_backend_serial(kw::os::SerialBackend *backend) noexcept;
