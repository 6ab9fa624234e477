// Serial devices for tests: the listing looks in a scratch folder that
// stands for the root of the machine (ROOT/dev, ROOT/sys/class/tty).
#include <mutex>
#include <string>

#include "kwos_sim.h"
#include "serial_backend.h"

namespace kw::os::sim {
namespace {

class SimSerial final : public SerialBackend {
  public:
    std::string deviceFolder() override { return root() + "/dev"; }
    std::string ttyClassFolder() override { return root() + "/sys/class/tty"; }

    void setRoot(const char *root) {
        std::lock_guard<std::mutex> guard(lock_);
        root_ = root;
    }

  private:
    std::string root() {
        std::lock_guard<std::mutex> guard(lock_);
        return root_;
    }

    std::mutex lock_;
    std::string root_;
};

SimSerial &simSerial() {
    static auto *serial = new SimSerial;
    return *serial;
}

}  // namespace
}  // namespace kw::os::sim

extern "C" void kwos_sim_serial_root(const char *root) noexcept {
    if (!root) {
        kwos_backend_serial(nullptr);
        return;
    }
    try {
        kw::os::sim::simSerial().setRoot(root);
        kwos_backend_serial(&kw::os::sim::simSerial());
    } catch (...) {
    }
}
