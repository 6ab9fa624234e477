// Ctrl-C and a reader that went, for the commands that run until one of them
// ends them (play, record, render).
#pragma once

#include <cstdio>

namespace kw::host {

// Exit status of play and record when Ctrl-C (SIGINT, SIGTERM, SIGHUP) ended
// them, and when the reader of their standard output went (a broken pipe,
// as in 'kwhost play ... | head'): 128 + the signal, as a shell shows a
// program that the signal ended.
constexpr int kStatusInterrupted = 130;
constexpr int kStatusOutputGone = 141;

// While it lives, Ctrl-C (and SIGTERM, SIGHUP) only raise a flag, so that
// playback can end in order: PlayStop, PlayCleanup, the terminal restored.
// SIGPIPE is ignored meanwhile: a write to a pipe whose reader went fails
// with EPIPE instead of ending kwhost (see outputGone).
class InterruptScope {
  public:
    InterruptScope();
    ~InterruptScope();
    InterruptScope(const InterruptScope &) = delete;
    InterruptScope &operator=(const InterruptScope &) = delete;
    static bool interrupted();
};

// Flushes `out`; true when the reader of the pipe (or socket) it writes to
// has gone (kwhost play ... | head): such output can never be shown again.
bool outputGone(std::FILE *out);
// The same without flushing `out` first, so it never waits on a full pipe:
// for a thread that does not write to `out` itself.
bool readerGone(std::FILE *out);

}  // namespace kw::host
