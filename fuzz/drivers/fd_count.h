// Open descriptors of this process, for the drivers' leak checks.
#pragma once

#include <dirent.h>

namespace kw::fuzz {

inline int openDescriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace kw::fuzz
