// Open descriptors of this process, for the drivers' leak checks.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace kw::fuzz {

inline int openDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// The count once it holds still for a moment, so that a pipe open for an
// instant in another thread (see below) does not become the baseline.
inline int settledDescriptors() {
    int last = openDescriptors();
    for (int tries = 0; tries < 200; ++tries) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        const int now = openDescriptors();
        if (now == last) return now;
        last = now;
    }
    return last;
}

// Whether the open descriptors come back to `count` within a moment.  A
// leak stays; a pipe that UBSan's dynamic type check opens for a moment in
// another thread goes again, and is not ours to count.
inline bool descriptorsSettleAt(int count) {
    for (int tries = 0; tries < 200; ++tries) {
        if (openDescriptors() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

}  // namespace kw::fuzz
