// Threads behind kwos/thread.h: pthreads, or another backend installed in
// their place (kwos_sleep_ms belongs to the clock).
#pragma once

#include <cstdint>

#include "kwos/thread.h"

namespace kw::os {

class ThreadBackend {
  public:
    virtual ~ThreadBackend() = default;
    // As the kwos_thread_* calls of the same names; arguments are checked.
    virtual int32_t create(kwos_thread_fn fn, void *arg, uint32_t stackSize, uint32_t *id) = 0;
    virtual int32_t join(uint32_t id) = 0;
    virtual uint32_t self() = 0;
    virtual int32_t setPriority(int32_t priorityClass) = 0;
};

// The Linux backend, kept for the process.
ThreadBackend &linuxThreads();

}  // namespace kw::os

// Puts `backend` in force (nullptr: the Linux one); returns the one before.
extern "C" kw::os::ThreadBackend *kwos_backend_thread(kw::os::ThreadBackend *backend) noexcept;
