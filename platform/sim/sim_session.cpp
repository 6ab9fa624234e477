// Sessions for tests: a kernel that cannot signal a process group through a
// pidfd, so that the service reaches the group by its id, as it must on
// kernels before Linux 6.9.
#include <cerrno>

#include "kwos_sim.h"
#include "session_backend.h"

namespace kw::os::sim {
namespace {

class OlderKernel final : public SessionBackend {
  public:
    int32_t signalGroupThroughPidfd(int, int) override { return EINVAL; }
};

OlderKernel &olderKernel() {
    static auto *kernel = new OlderKernel;
    return *kernel;
}

}  // namespace
}  // namespace kw::os::sim

extern "C" void kwos_sim_session_group_fallback(int32_t on) noexcept {
    kwos_backend_session(on ? &kw::os::sim::olderKernel() : nullptr);
}
