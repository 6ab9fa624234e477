// Threads on pthreads: 32-bit identifiers, stacks of at least the platform
// minimum, SCHED_FIFO for time-critical work where the process may use it.
#include "kwos/thread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>

#include "kwos/clock.h"
#include "sim/sim_hooks.h"

namespace {

// Sanitizer runtimes run on the thread's stack too; a minimum-sized stack
// that suffices for plain code overflows under them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t sanitizerStack = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t sanitizerStack = 256 * 1024;
#else
constexpr size_t sanitizerStack = 0;
#endif
#else
constexpr size_t sanitizerStack = 0;
#endif

struct Start {
    kwos_thread_fn fn;
    void *arg;
    uint32_t id;
    std::atomic<bool> *finished;  // tests: set once fn has returned
};

struct Registry {
    std::mutex lock;
    std::map<uint32_t, pthread_t> threads;
    uint32_t lastId = 0;
};

Registry &registry() {
    static Registry r;
    return r;
}

thread_local uint32_t selfId = 0;

void *trampoline(void *p) {
    Start start = *static_cast<Start *>(p);
    delete static_cast<Start *>(p);
    selfId = start.id;
    start.fn(start.arg);
    if (start.finished) {
        start.finished->store(true);
        start.finished->notify_all();
    }
    return nullptr;
}

size_t stackFor(uint32_t asked) {
    long least = sysconf(_SC_THREAD_STACK_MIN);
    size_t minimum =
        least > 0 ? static_cast<size_t>(least) : static_cast<size_t>(PTHREAD_STACK_MIN);
    size_t size = std::max({static_cast<size_t>(asked), minimum, sanitizerStack});
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) {
        size_t p = static_cast<size_t>(page);
        size = (size + p - 1) / p * p;
    }
    return size;
}

}  // namespace

extern "C" {

int32_t kwos_thread_create(kwos_thread_fn fn, void *arg, uint32_t stack_size,
                           uint32_t *id) noexcept {
    if (!fn || !id) return EINVAL;
    if (int32_t code = kw::os::sim::takeThreadFailure()) return code;
    std::atomic<bool> finished{false};
    const bool finishFirst = kw::os::sim::takeFinishFirst();
    Registry &r = registry();
    std::unique_lock<std::mutex> guard(r.lock);
    // Identifiers go round but skip 0 and any still in use.
    uint32_t newId = r.lastId;
    do {
        ++newId;
    } while (newId == 0 || r.threads.count(newId));
    auto *start = new (std::nothrow) Start{fn, arg, newId, finishFirst ? &finished : nullptr};
    if (!start) return ENOMEM;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc) {
        delete start;
        return rc;
    }
    rc = pthread_attr_setstacksize(&attr, stackFor(stack_size));
    pthread_t handle{};
    if (rc == 0) rc = pthread_create(&handle, &attr, trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc) {
        delete start;
        return rc;
    }
    r.lastId = newId;
    r.threads.emplace(newId, handle);
    guard.unlock();
    if (finishFirst) finished.wait(false);
    *id = newId;
    return 0;
}

int32_t kwos_thread_join(uint32_t id) noexcept {
    if (id != 0 && id == selfId) return EDEADLK;
    pthread_t handle{};
    {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        auto it = r.threads.find(id);
        if (it == r.threads.end()) return ESRCH;
        handle = it->second;
        r.threads.erase(it);
    }
    return pthread_join(handle, nullptr);
}

uint32_t kwos_thread_self(void) noexcept { return selfId; }

uint32_t kwos_sim_thread_unjoined(void) noexcept {
    Registry &r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    return static_cast<uint32_t>(r.threads.size());
}

int32_t kwos_thread_set_priority(int32_t priority_class) noexcept {
    if (kw::os::sim::clockInstalled())
        kw::os::sim::clockNote(static_cast<uint32_t>(priority_class), KWOS_SIM_PRIORITY);
    sched_param param{};
    int policy = SCHED_OTHER;
    if (priority_class == KWOS_PRIORITY_TIME_CRITICAL) {
        policy = SCHED_FIFO;
        int lo = sched_get_priority_min(SCHED_FIFO);
        int hi = sched_get_priority_max(SCHED_FIFO);
        // Above ordinary real-time work, below the kernel's own threads.
        param.sched_priority = std::clamp(50, lo, hi);
    } else if (priority_class != KWOS_PRIORITY_REGULAR) {
        return EINVAL;
    }
    return pthread_setschedparam(pthread_self(), policy, &param);
}

void kwos_sleep_ms(uint32_t ms) noexcept {
    if (kw::os::sim::clockInstalled()) {
        kw::os::sim::clockWait(ms, KWOS_SIM_SLEEP);
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    while (nanosleep(&ts, &ts) == -1 && errno == EINTR) {
    }
}

}  // extern "C"
