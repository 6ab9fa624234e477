// Handshakes with a thread that blocks: its id, and a wait until the kernel
// reports it asleep (in a join, a condition or a lock), for tests that must
// act only once another thread is inside a blocking call.
#pragma once

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kw::test {

inline pid_t currentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The state letter of thread `tid` of this process ('R', 'S', 'D', ...), or 0.
// Reads into a buffer of its own: no allocation, so the thread watched is
// never held up on the allocator's lock by the one watching.
inline char threadState(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buffer[n] = '\0';
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const char *close = std::strrchr(buffer, ')');
    return close && close[1] == ' ' ? close[2] : 0;
}

// Waits until thread `tid` has slept in three looks a millisecond apart (a
// thread that only paused on a busy lock for a moment runs again by then).
// False when it did not within `limit`.
inline bool waitUntilAsleep(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (int asleep = 0; std::chrono::steady_clock::now() < end;) {
        asleep = threadState(tid) == 'S' ? asleep + 1 : 0;
        if (asleep == 3) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Runs `call` on a thread of its own and returns that thread once it sleeps
// inside the call; `asleep` says whether it did within the limit.
template <class Call>
std::thread startBlockingCall(Call call, bool &asleep) {
    std::atomic<pid_t> id{0};
    std::thread thread([&id, call]() mutable {
        id.store(currentThreadId());
        call();
    });
    while (id.load() == 0) std::this_thread::yield();
    asleep = waitUntilAsleep(id.load());
    return thread;
}

}  // namespace kw::test
