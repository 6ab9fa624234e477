// The monitor's own thread: lines handed to it are written to a stream and
// flushed whenever it has caught up.  It never holds up the thread that
// hands them over: when the stream is slower than the lines come (a pager,
// a terminal stopped with Ctrl-S, a slow link), lines past what it holds
// are skipped, and where lines are missing a line says how many.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kw::host {

class LinePrinter {
  public:
    // At most `capacity` lines wait to be written.
    explicit LinePrinter(std::FILE *out, size_t capacity = 512);
    ~LinePrinter();  // finish()
    LinePrinter(const LinePrinter &) = delete;
    LinePrinter &operator=(const LinePrinter &) = delete;

    // True when a line handed over now would be skipped: the caller may
    // call skip() in place of making the line.
    bool full() const;
    // A line to write; skipped when the queue is full.
    void post(std::string line);
    // A line that is left out.
    void skip();
    // Writes what waits (this waits for the stream), then ends the thread.
    void finish();
    // Lines skipped so far.
    uint64_t skipped() const;

  private:
    struct Line {
        std::string text;
        uint64_t skippedBefore = 0;
    };
    void run();

    std::FILE *out_;
    size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Line> lines_;
    uint64_t skippedNow_ = 0;  // skipped since the last line queued
    uint64_t skippedAll_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// "  ...        12 lines not shown: the output fell behind the input"
std::string skippedLine(uint64_t count);

}  // namespace kw::host
