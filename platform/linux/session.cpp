// Processes started for a player: posix_spawnp in a session of its own,
// alive checks that reap, and SIGTERM to the one process.

#include "kwos/session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

extern char **environ;

namespace kw::os {

namespace {

// Children started here and not yet reaped: only these are ever signalled or
// waited for, so a stale or foreign id can never reach kill or waitpid.
struct Children {
    std::mutex lock;
    std::set<pid_t> running;  // started, not known to have ended
    std::set<pid_t> ending;   // sent SIGTERM, not yet reaped
};

Children &children() {
    static Children c;
    return c;
}

// True when the child has gone (reaped now, or reaped by someone else).
bool reapIfGone(pid_t pid) {
    int status = 0;
    pid_t r;
    do {
        r = waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || (r < 0 && errno == ECHILD);
}

std::size_t reapEnding(Children &c) {
    for (auto it = c.ending.begin(); it != c.ending.end();) {
        it = reapIfGone(*it) ? c.ending.erase(it) : std::next(it);
    }
    return c.ending.size();
}

// Spawn settings that clean up after themselves.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    bool attrOk = false;
    bool actionsOk = false;
    ~SpawnSetup() {
        if (attrOk) posix_spawnattr_destroy(&attr);
        if (actionsOk) posix_spawn_file_actions_destroy(&actions);
    }
};

int prepare(SpawnSetup &s, int32_t mode) {
    int rc = posix_spawnattr_init(&s.attr);
    if (rc != 0) return rc;
    s.attrOk = true;
    rc = posix_spawn_file_actions_init(&s.actions);
    if (rc != 0) return rc;
    s.actionsOk = true;

    // A session of its own; signals at their defaults and none blocked, so a
    // host that ignores or blocks SIGTERM does not pass that on.
    sigset_t all, none;
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    sigemptyset(&none);
    if ((rc = posix_spawnattr_setsigdefault(&s.attr, &all)) != 0) return rc;
    if ((rc = posix_spawnattr_setsigmask(&s.attr, &none)) != 0) return rc;
    if ((rc = posix_spawnattr_setflags(
             &s.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) != 0)
        return rc;

    if (mode != KWOS_SESSION_FOREGROUND) {
        rc = posix_spawn_file_actions_addopen(&s.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (rc != 0) return rc;
        rc = posix_spawn_file_actions_addopen(&s.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

}  // namespace kw::os

using namespace kw::os;

extern "C" int32_t kwos_session_start(char *const *argv, int32_t mode, int32_t *pid) noexcept {
    if (pid) *pid = 0;
    if (!argv || !argv[0] || !argv[0][0] || !pid) return EINVAL;
    if (mode != KWOS_SESSION_FOREGROUND && mode != KWOS_SESSION_INVISIBLE &&
        mode != KWOS_SESSION_MINIMIZED)
        return EINVAL;
    try {
        SpawnSetup setup;
        int rc = prepare(setup, mode);
        if (rc != 0) return rc;
        Children &c = children();
        std::lock_guard<std::mutex> hold(c.lock);
        reapEnding(c);
        pid_t child = 0;
        rc = posix_spawnp(&child, argv[0], &setup.actions, &setup.attr, argv, environ);
        if (rc != 0) return rc;
        c.running.insert(child);
        *pid = static_cast<int32_t>(child);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int32_t kwos_session_alive(int32_t pid) noexcept {
    Children &c = children();
    std::lock_guard<std::mutex> hold(c.lock);
    reapEnding(c);
    auto it = c.running.find(static_cast<pid_t>(pid));
    if (it == c.running.end()) return 0;
    if (!reapIfGone(*it)) return 1;
    c.running.erase(it);
    return 0;
}

extern "C" int32_t kwos_session_end(int32_t pid) noexcept {
    try {
        Children &c = children();
        std::lock_guard<std::mutex> hold(c.lock);
        auto it = c.running.find(static_cast<pid_t>(pid));
        if (it == c.running.end()) {
            reapEnding(c);
            return ESRCH;
        }
        // Still our unreaped child, so the id cannot have been reused.
        const int32_t rc = kill(*it, SIGTERM) == 0 ? 0 : errno;
        c.ending.insert(*it);
        c.running.erase(it);
        reapEnding(c);
        return rc;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int32_t kwos_session_reap(uint32_t wait_ms) noexcept {
    Children &c = children();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> hold(c.lock);
            const std::size_t left = reapEnding(c);
            if (left == 0 || std::chrono::steady_clock::now() >= deadline)
                return static_cast<int32_t>(left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
