/*
 * Writes queued lines to a stream from a thread of its own. post() and skip() touch only the queue
 * and the counters under the mutex, while run() takes one line at a time and prints it with the
 * mutex released. finish() lets the queue drain and joins the thread; the destructor calls it too.
 */
#include "line_printer.h"

#include <utility>

namespace kw::host {

std::string skippedLine(uint64_t count) {
    return "  ...        " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " not shown: the output fell behind the input";
}

// The thread starts running here; it is the last member declared, so the mutex, queue and counters
// exist before run() uses them.
LinePrinter::LinePrinter(std::FILE *out, size_t capacity)
    : out_(out), capacity_(capacity ? capacity : 1), thread_([this] { run(); }) {}

LinePrinter::~LinePrinter() { finish(); }

bool LinePrinter::full() const {
    std::lock_guard lock(mutex_);
    return lines_.size() >= capacity_;
}

void LinePrinter::post(std::string line) {
    {
        std::lock_guard lock(mutex_);
        if (lines_.size() >= capacity_) {
            ++skippedNow_;
            ++skippedAll_;
            return;
        }
        // The line takes the count of those missing before it: after three skipped lines it
        // carries 3, and counting starts again at 0.
        lines_.push_back({std::move(line), std::exchange(skippedNow_, 0)});
    }
    ready_.notify_one();
}

void LinePrinter::skip() {
    std::lock_guard lock(mutex_);
    ++skippedNow_;
    ++skippedAll_;
}

uint64_t LinePrinter::skipped() const {
    std::lock_guard lock(mutex_);
    return skippedAll_;
}

void LinePrinter::finish() {
    {
        std::lock_guard lock(mutex_);
        // A second call, such as the destructor's after an explicit finish(), finds the thread
        // joined and returns.
        if (done_ && !thread_.joinable()) return;
        done_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void LinePrinter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ready_.wait(lock, [&] { return done_ || !lines_.empty(); });
        if (lines_.empty()) {
            // Done: the lines skipped at the very end are said too.
            if (skippedNow_) {
                const uint64_t n = std::exchange(skippedNow_, 0);
                lock.unlock();
                std::fprintf(out_, "%s\n", skippedLine(n).c_str());
                std::fflush(out_);
                lock.lock();
            }
            return;
        }
        Line line = std::move(lines_.front());
        lines_.pop_front();
        // While more lines wait the flush is put off, so a burst is flushed once at its end.
        const bool caughtUp = lines_.empty();
        // The stream may block for as long as it likes: not under the lock.
        lock.unlock();
        if (line.skippedBefore) std::fprintf(out_, "%s\n", skippedLine(line.skippedBefore).c_str());
        std::fprintf(out_, "%s\n", line.text.c_str());
        if (caughtUp) std::fflush(out_);
        lock.lock();
    }
}

}  // namespace kw::host
