/*
 * Hides the cursor and quiets keyboard echo on construction, and on destruction undoes only what
 * the two flags record as done.
 */
#include "terminal_guard.h"

#include <unistd.h>

#include <cstdio>

namespace kw::host {

TerminalGuard::TerminalGuard(bool active, bool keys) {
    if (!active && !keys) return;
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
        if (keys) {
            quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            // With both at zero a read returns at once, even when no key is waiting.
            quiet.c_cc[VMIN] = 0;
            quiet.c_cc[VTIME] = 0;
        }
        echoOff_ = tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    }
    if (!active) return;
    std::fputs("\033[?25l", stdout);
    std::fflush(stdout);
    cursorHidden_ = true;
}

TerminalGuard::~TerminalGuard() {
    if (cursorHidden_) {
        std::fputs("\033[?25h", stdout);
        std::fflush(stdout);
    }
    if (echoOff_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
}

}  // namespace kw::host
