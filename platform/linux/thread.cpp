// Threads on pthreads: 32-bit identifiers, stacks of at least the platform
// minimum, SCHED_FIFO for time-critical work where the process may use it.
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>

#include "thread_backend.h"

namespace kw::os {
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

class LinuxThreads final : public ThreadBackend {
  public:
    int32_t create(kwos_thread_fn fn, void *arg, uint32_t stackSize, uint32_t *id) override {
        Registry &r = registry();
        std::lock_guard<std::mutex> guard(r.lock);
        // Identifiers go round but skip 0 and any still in use.
        uint32_t newId = r.lastId;
        do {
            ++newId;
        } while (newId == 0 || r.threads.count(newId));
        auto *start = new (std::nothrow) Start{fn, arg, newId};
        if (!start) return ENOMEM;
        pthread_attr_t attr;
        int rc = pthread_attr_init(&attr);
        if (rc) {
            delete start;
            return rc;
        }
        rc = pthread_attr_setstacksize(&attr, stackFor(stackSize));
        pthread_t handle{};
        if (rc == 0) rc = pthread_create(&handle, &attr, trampoline, start);
        pthread_attr_destroy(&attr);
        if (rc) {
            delete start;
            return rc;
        }
        r.lastId = newId;
        r.threads.emplace(newId, handle);
        *id = newId;
        return 0;
    }

    int32_t join(uint32_t id) override {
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

    uint32_t self() override { return selfId; }

    int32_t setPriority(int32_t priorityClass) override {
        sched_param param{};
        int policy = SCHED_OTHER;
        if (priorityClass == KWOS_PRIORITY_TIME_CRITICAL) {
            policy = SCHED_FIFO;
            int lo = sched_get_priority_min(SCHED_FIFO);
            int hi = sched_get_priority_max(SCHED_FIFO);
            // Above ordinary real-time work, below the kernel's own threads.
            param.sched_priority = std::clamp(50, lo, hi);
        } else if (priorityClass != KWOS_PRIORITY_REGULAR) {
            return EINVAL;
        }
        return pthread_setschedparam(pthread_self(), policy, &param);
    }
};

}  // namespace

ThreadBackend &linuxThreads() {
    // Never destroyed: threads may still start or end while the process exits.
    static auto *threads = new LinuxThreads;
    return *threads;
}

}  // namespace kw::os
