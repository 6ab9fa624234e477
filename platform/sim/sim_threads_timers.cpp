// Threads and timer handles for tests: the backends in force go on doing the
// work, and these stand in front of them to inject failures a test asks for,
// to count what is left unjoined or open, and to log priority requests on
// the virtual clock.  They are put in place when the test library is loaded,
// so every thread and handle of the process passes through them.
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <set>

#include "kwos_sim.h"
#include "sim_clock.h"
#include "thread_backend.h"
#include "timer_backend.h"

namespace kw::os::sim {
namespace {

std::atomic<int32_t> timerFailures[4];
std::atomic<int32_t> threadFailure{0};
std::atomic<bool> finishFirst{false};

struct Start {
    kwos_thread_fn fn;
    void *arg;
    std::atomic<bool> *finished;  // set once fn has returned (finish first)
};

void startThread(void *p) {
    Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    start.fn(start.arg);
    if (start.finished) {
        start.finished->store(true);
        start.finished->notify_all();
    }
}

class SimThreads final : public ThreadBackend {
  public:
    explicit SimThreads(ThreadBackend &next) : next_(next) {}

    int32_t create(kwos_thread_fn fn, void *arg, uint32_t stackSize, uint32_t *id) override {
        if (int32_t code = threadFailure.exchange(0)) return code;
        const bool first = finishFirst.exchange(false);
        std::atomic<bool> finished{false};
        auto *start = new (std::nothrow) Start{fn, arg, first ? &finished : nullptr};
        if (!start) return ENOMEM;
        {
            // Held through the creation, so that a join of the new thread
            // forgets it only after it has been counted.
            std::lock_guard<std::mutex> guard(lock_);
            if (int32_t rc = next_.create(startThread, start, stackSize, id)) {
                delete start;
                return rc;
            }
            try {
                live_.insert(*id);
            } catch (...) {
            }
        }
        if (first) finished.wait(false);
        return 0;
    }

    int32_t join(uint32_t id) override {
        const int32_t rc = next_.join(id);
        if (rc != ESRCH && rc != EDEADLK) {
            std::lock_guard<std::mutex> guard(lock_);
            live_.erase(id);
        }
        return rc;
    }

    uint32_t self() override { return next_.self(); }

    int32_t setPriority(int32_t priorityClass) override {
        if (clockInstalled()) clockNote(static_cast<uint32_t>(priorityClass), KWOS_SIM_PRIORITY);
        return next_.setPriority(priorityClass);
    }

    uint32_t unjoined() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<uint32_t>(live_.size());
    }

  private:
    ThreadBackend &next_;
    std::mutex lock_;
    std::set<uint32_t> live_;
};

int32_t timerFailure(int32_t step) {
    return step >= 1 && step <= 3 ? timerFailures[step].load() : 0;
}

class SimTimers final : public TimerBackend {
  public:
    explicit SimTimers(TimerBackend &next) : next_(next) {}

    int32_t open(kwos_timer **timer) override {
        if (int32_t code = timerFailure(KWOS_TIMER_STEP_OPEN)) return code;
        std::lock_guard<std::mutex> guard(lock_);
        if (int32_t rc = next_.open(timer)) return rc;
        try {
            open_.insert(*timer);
        } catch (...) {
        }
        return 0;
    }

    int32_t setResolution(kwos_timer *timer, uint32_t ms) override {
        if (int32_t code = timerFailure(KWOS_TIMER_STEP_RESOLUTION)) return code;
        return next_.setResolution(timer, ms);
    }

    int32_t attachCounter(kwos_timer *timer) override {
        if (int32_t code = timerFailure(KWOS_TIMER_STEP_COUNTER)) return code;
        return next_.attachCounter(timer);
    }

    uint32_t read(const kwos_timer *timer) override { return next_.read(timer); }

    void block(kwos_timer *timer, uint32_t ms) override { next_.block(timer, ms); }

    int32_t close(kwos_timer *timer) override {
        std::lock_guard<std::mutex> guard(lock_);
        open_.erase(timer);
        return next_.close(timer);
    }

    uint32_t openCount() {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<uint32_t>(open_.size());
    }

  private:
    TimerBackend &next_;
    std::mutex lock_;
    std::set<const kwos_timer *> open_;
};

struct Installed {
    SimThreads *threads;
    SimTimers *timers;
};

// Never destroyed: threads and handles may still come and go while the
// process exits.
Installed &installed() {
    static Installed in = [] {
        auto *threads = new SimThreads(*kwos_backend_thread(nullptr));
        auto *timers = new SimTimers(*kwos_backend_timer(nullptr));
        kwos_backend_thread(threads);
        kwos_backend_timer(timers);
        return Installed{threads, timers};
    }();
    return in;
}

// In place as soon as the test library is loaded.
[[maybe_unused]] const Installed &atLoad = installed();

}  // namespace
}  // namespace kw::os::sim

using kw::os::sim::installed;

extern "C" {

void kwos_sim_timer_fail(int32_t step, int32_t code) noexcept {
    installed();
    if (step >= 1 && step <= 3) kw::os::sim::timerFailures[step].store(code);
}

uint32_t kwos_sim_timer_open_count(void) noexcept { return installed().timers->openCount(); }

void kwos_sim_thread_fail_next(int32_t code) noexcept {
    installed();
    kw::os::sim::threadFailure.store(code);
}

void kwos_sim_thread_finish_first(void) noexcept {
    installed();
    kw::os::sim::finishFirst.store(true);
}

uint32_t kwos_sim_thread_unjoined(void) noexcept { return installed().threads->unjoined(); }

}  // extern "C"
