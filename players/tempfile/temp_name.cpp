#include "temp_name.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kw::play {

namespace {

const char *envDirectory(const char *variable) {
    const char *value = std::getenv(variable);
    return value && *value ? value : nullptr;
}

}  // namespace

bool buildTempName(char (&name)[kTempNameSize]) {
    name[0] = '\0';
    const char *dir = envDirectory("TMP");
    if (!dir) dir = envDirectory("TEMP");
    // Without either, the usual place on this system; the root directory is
    // not writable for an ordinary process.
    if (!dir) dir = envDirectory("TMPDIR");
    if (!dir) dir = "/tmp";

    std::string path(dir);
    if (path.back() != '/') path += '/';
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "KWPL%lx.MID", static_cast<unsigned long>(getpid()));
    path += leaf;
    if (path.size() >= kTempNameSize) return false;
    std::memcpy(name, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace kw::play
