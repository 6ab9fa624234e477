// Processes started for a player: posix_spawnp in a session of its own, held
// by a pidfd from the start; alive checks that reap, and SIGTERM to the
// program's whole process group.

#include "kwos/session.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "backend_slot.h"
#include "session_backend.h"

extern char **environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef PIDFD_SIGNAL_PROCESS_GROUP
#define PIDFD_SIGNAL_PROCESS_GROUP (1U << 2)
#endif

namespace kw::os {

namespace {

// Children started here and not yet reaped, each with the pidfd that holds
// it (-1 when it had already been reaped by someone else before it could be
// held).  A program is only ever signalled and waited for through its pidfd,
// which stays bound to that one process: when the host reaps it behind our
// back (SIGCHLD ignored, waitpid(-1)) and its id goes to another process,
// the pidfd still refers to the ended program and reaches nobody else.
struct Children {
    std::mutex lock;
    std::map<pid_t, int> running;  // started, not known to have ended
    std::map<pid_t, int> ending;   // sent SIGTERM, not yet reaped
};

Children &children() {
    static Children c;
    return c;
}

// The pidfd calls, made directly: the C library's declarations of them are
// not usable from C++ everywhere.
int openPidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

class LinuxSessions final : public SessionBackend {
  public:
    int32_t signalGroupThroughPidfd(int pidfd, int sig) override {
        if (syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, PIDFD_SIGNAL_PROCESS_GROUP) == 0)
            return 0;
        return errno;
    }
};

SessionBackend &linuxSessionsOnce() {
    static auto *sessions = new LinuxSessions;
    return *sessions;
}

BackendSlot<SessionBackend> slot(linuxSessionsOnce);

// Asks about the child held by `pidfd` without waiting; `flags` adds WNOWAIT
// to leave it unreaped.  1: it has ended (and is reaped unless WNOWAIT),
// 0: it still runs, -1: it is no unreaped child of ours (someone else reaped
// it).
int waitPidfd(int pidfd, int flags) {
    if (pidfd < 0) return -1;
    for (;;) {
        siginfo_t info{};
        if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info,
                   WEXITED | WNOHANG | flags) == 0)
            return info.si_pid != 0 ? 1 : 0;
        if (errno != EINTR) return -1;
    }
}

// True when the program has gone: reaped now, or by someone else before.
bool reapIfGone(int pidfd) { return waitPidfd(pidfd, 0) != 0; }

// Reaps every program of ours that has ended, running or sent SIGTERM, and
// forgets it.  Returns how many sent SIGTERM are still going.
std::size_t reapGone(Children &c) {
    for (auto *set : {&c.running, &c.ending}) {
        for (auto it = set->begin(); it != set->end();) {
            if (reapIfGone(it->second)) {
                if (it->second >= 0) close(it->second);
                it = set->erase(it);
            } else {
                ++it;
            }
        }
    }
    return c.ending.size();
}

// The pidfd of the child just spawned as `pid`, or -1 when that child has
// already ended and been reaped by someone else (so `pid` may name another
// process by now).  `error` is set when no pidfd can be had at all.
int holdChild(pid_t pid, int &error) {
    error = 0;
    const int fd = openPidfd(pid);
    if (fd < 0) {
        if (errno == ESRCH) return -1;
        error = errno;
        return -1;
    }
    // Until the child is reaped its id cannot be reused, and only children
    // of ours can be waited for: if the process under that id is no unreaped
    // child of ours, ours has gone and the id was given again.
    if (waitPidfd(fd, WNOWAIT) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// SIGTERM to the program's process group.  The program leads a session and
// a group of its own whose id is its process id, and nothing else of ours
// is in that session.  Where the kernel can signal a group through a pidfd
// (Linux 6.9 on), the group is the one led by the process that the pidfd
// holds, whatever has been reaped or reused since.  Elsewhere the group is
// signalled by its id, but only while the program is an unreaped child of
// ours: a process id stays taken while its process exists, zombie included,
// and the id of a process group while any member lives, so until then no
// other process or group can have that id.  Once the host has reaped the
// program behind our back nothing is signalled there (a member that
// outlived the program is left alone rather than risk a reused id).
int32_t signalGroup(pid_t pid, int pidfd) {
    if (pidfd < 0) return ESRCH;
    const int32_t sent = slot.get().signalGroupThroughPidfd(pidfd, SIGTERM);
    if (sent == 0) return 0;
    if (sent != EINVAL) return sent;  // ESRCH: nothing is left in the group
    if (waitPidfd(pidfd, WNOWAIT) < 0) return ESRCH;
    return kill(-pid, SIGTERM) == 0 ? 0 : errno;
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

SessionBackend &linuxSessions() { return linuxSessionsOnce(); }

}  // namespace kw::os

extern "C" kw::os::SessionBackend *kwos_backend_session(kw::os::SessionBackend *backend) noexcept {
    return kw::os::slot.install(backend);
}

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
        reapGone(c);
        pid_t child = 0;
        rc = posix_spawnp(&child, argv[0], &setup.actions, &setup.attr, argv, environ);
        if (rc != 0) return rc;
        int error = 0;
        const int fd = holdChild(child, error);
        if (error != 0) {
            // It cannot be held, so it is not left running: ended and
            // reaped while it is still surely our unreaped child.
            siginfo_t info{};
            if (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
            }
            return error;
        }
        c.running.emplace(child, fd);
        *pid = static_cast<int32_t>(child);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int32_t kwos_session_alive(int32_t pid) noexcept {
    Children &c = children();
    std::lock_guard<std::mutex> hold(c.lock);
    // An ended program is reaped here and forgotten.
    reapGone(c);
    return c.running.count(static_cast<pid_t>(pid)) ? 1 : 0;
}

extern "C" int32_t kwos_session_end(int32_t pid) noexcept {
    try {
        Children &c = children();
        std::lock_guard<std::mutex> hold(c.lock);
        auto it = c.running.find(static_cast<pid_t>(pid));
        if (it == c.running.end()) {
            reapGone(c);
            return ESRCH;
        }
        const auto program = *it;
        c.running.erase(it);
        const int32_t rc = signalGroup(program.first, program.second);
        c.ending.insert(program);
        reapGone(c);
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
            const std::size_t left = reapGone(c);
            if (left == 0 || std::chrono::steady_clock::now() >= deadline)
                return static_cast<int32_t>(left);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
