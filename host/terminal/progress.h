// The line on standard error that shows how far long work has come: reading
// a large song, dumping it, drawing its roll.  It is drawn only when standard
// error is a terminal, redrawn in place, and cleared when the work is done or
// before any message goes to standard error, so logs and pipes never see it.
#pragma once

#include <cstdint>
#include <string>

namespace kw::host {

class Progress {
  public:
    // Starts the line for `subject` (a file name); nothing when standard
    // error is no terminal.
    static void begin(const std::string &subject);
    // "kwhost: SUBJECT: WHAT" - a new stage of the work.
    static void stage(const char *what);
    // `done` of `total` items of the present stage, as a percentage.  Cheap
    // enough to call for every item: the line is redrawn once per percent.
    static void count(uint64_t done, uint64_t total) {
        if (done >= next_) redraw(done, total);
    }
    // Clears the line; the work is over, or something else is to be printed.
    static void end();

  private:
    static void redraw(uint64_t done, uint64_t total);
    static void draw(const std::string &text);

    static inline uint64_t next_ = UINT64_MAX;  // the count at which to redraw
};

}  // namespace kw::host
