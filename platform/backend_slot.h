// Where a service keeps the backend in force: the Linux one, unless a caller
// (the simulations of the test library) installed another.  The choice is
// made by installing, never by asking on each call whether a simulation is
// present.
#pragma once

#include <atomic>

namespace kw::os {

template <class Backend>
class BackendSlot {
  public:
    explicit constexpr BackendSlot(Backend &(*linux)()) : linux_(linux) {}

    Backend &get() const {
        Backend *b = installed_.load(std::memory_order_acquire);
        return b ? *b : linux_();
    }

    // Puts `next` in force (nullptr: the Linux backend) and returns the one
    // that was in force before.
    Backend *install(Backend *next) {
        Backend *before = installed_.exchange(next, std::memory_order_acq_rel);
        return before ? before : &linux_();
    }

  private:
    Backend &(*linux_)();
    std::atomic<Backend *> installed_{nullptr};
};

}  // namespace kw::os
