// A pseudo-terminal that stands in for a MIDI cable: the serial player writes
// into its slave side as into a serial port, and kwhost reads the bytes back
// from the master side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kw::host {

class PtyMonitor {
  public:
    PtyMonitor() = default;
    ~PtyMonitor();
    PtyMonitor(const PtyMonitor &) = delete;
    PtyMonitor &operator=(const PtyMonitor &) = delete;

    // Opens the pair in raw mode (no byte is translated on its way through).
    bool open(std::string &error);
    // "/dev/pts/N": the device name to give the serial player.
    const std::string &slavePath() const { return slavePath_; }
    // The master side, non-blocking, for poll().
    int fd() const { return master_; }
    // Appends what has arrived; returns the number of bytes read.
    size_t readAvailable(std::vector<uint8_t> &into);

  private:
    int master_ = -1;
    int slave_ = -1;  // held open so the master reads no hang-up between writers
    std::string slavePath_;
};

}  // namespace kw::host
