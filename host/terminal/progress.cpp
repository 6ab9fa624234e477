/*
 * Draws and clears the progress line on standard error. begin() decides whether anything is drawn
 * at all, stage() names the work and count() adds percentages, until end() clears the line. The
 * state is static and has no lock, so the calls belong on one thread.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace kw::host {

namespace {

bool gActive = false;
bool gShown = false;
std::string gSubject;
std::string gStage;
uint64_t gPercent = 0;

int columns() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

}  // namespace

void Progress::begin(const std::string &subject) {
    end();
    gActive = isatty(STDERR_FILENO) == 1;
    gSubject = subject;
}

void Progress::stage(const char *what) {
    if (!gActive) return;
    gStage = what;
    next_ = 0;  // the first count of the stage draws its percentage
    gPercent = 0;
    draw("kwhost: " + gSubject + ": " + gStage);
}

void Progress::redraw(uint64_t done, uint64_t total) {
    if (!gActive || total == 0) {
        next_ = UINT64_MAX;
        return;
    }
    // For 250 items at 0 percent, next_ becomes (250 + 99) / 100 = 3, the first count that gives 1
    // percent.
    const uint64_t percent = done >= total ? 100 : done * 100 / total;
    // The next whole percent.
    next_ = percent >= 100 ? UINT64_MAX : (total * (percent + 1) + 99) / 100;
    // A count of 0 is let through so that a stage can show 0%.
    if (percent == gPercent && gShown && done != 0) return;
    gPercent = percent;
    draw("kwhost: " + gSubject + ": " + gStage + " " + std::to_string(percent) + "%");
}

void Progress::draw(const std::string &text) {
    std::string line = text;
    const auto width = static_cast<size_t>(columns());
    // One column stays free so that the line does not wrap, as the carriage return goes back only
    // to the start of the current row.
    if (line.size() >= width) line.resize(width > 1 ? width - 1 : 0);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    gShown = true;
}

void Progress::end() {
    if (gShown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
    gShown = false;
    gActive = false;
    next_ = UINT64_MAX;
}

}  // namespace kw::host
