#include "interrupt_scope.h"

#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace kw::host {

namespace {

// Read by other threads too (the recorder's reader): a lock-free atomic,
// which a signal handler may set.
std::atomic<int> gInterrupted{0};
static_assert(std::atomic<int>::is_always_lock_free);

void onSignal(int) { gInterrupted.store(1); }

constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gSaved[3];
struct sigaction gSavedPipe;

}  // namespace

// System calls are not restarted, so a waiting poll() returns at once.
InterruptScope::InterruptScope() {
    gInterrupted.store(0);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gSaved[i]);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &gSavedPipe);
}

InterruptScope::~InterruptScope() {
    for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gSaved[i], nullptr);
    sigaction(SIGPIPE, &gSavedPipe, nullptr);
}

bool InterruptScope::interrupted() { return gInterrupted.load() != 0; }

bool outputGone(std::FILE *out) {
    errno = 0;
    if (std::fflush(out) != 0 && errno == EPIPE) return true;
    // A write that failed earlier left no trace but the stream's error flag,
    // and nothing may be waiting to go now.
    return readerGone(out);
}

bool readerGone(std::FILE *out) {
    // The pipe itself tells whether its reader is there (POLLERR once the
    // last reader has closed it).
    const int fd = fileno(out);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    pollfd p{fd, 0, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace kw::host
