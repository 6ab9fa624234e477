// Sessions behind kwos/session.h run real child processes; what a backend
// chooses is how the kernel is asked to signal a program's process group.
#pragma once

#include <cstdint>

namespace kw::os {

class SessionBackend {
  public:
    virtual ~SessionBackend() = default;
    // Sends `sig` to the process group led by the process that `pidfd`
    // holds: 0, or the errno value (EINVAL: the kernel cannot do that, and
    // the group is then signalled by its id).
    virtual int32_t signalGroupThroughPidfd(int pidfd, int sig) = 0;
};

// The Linux backend, kept for the process.
SessionBackend &linuxSessions();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::SessionBackend *kwos_backend_session(kw::os::SessionBackend *backend) noexcept;
