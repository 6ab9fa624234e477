// While kwhost plays on a terminal it hides the cursor and stops the echo of
// typed keys, so the progress line stays clean; with `keys` it also takes each
// key as it is typed, without waiting for Enter (Ctrl-C still interrupts).
// This puts everything back on every way out, Ctrl-C included.
#pragma once

#include <termios.h>

namespace kw::host {

class TerminalGuard {
  public:
    explicit TerminalGuard(bool active, bool keys = false);
    ~TerminalGuard();
    TerminalGuard(const TerminalGuard &) = delete;
    TerminalGuard &operator=(const TerminalGuard &) = delete;

  private:
    bool cursorHidden_ = false;
    bool echoOff_ = false;
    termios saved_{};
};

}  // namespace kw::host
