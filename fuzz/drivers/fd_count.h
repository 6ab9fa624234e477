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
