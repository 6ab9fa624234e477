#include "temp_name.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kwos/file.h"

namespace kw::play {

namespace {

const char *envDirectory(const char *variable) {
    const char *value = kwos_env_get(variable);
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
    // A relative directory is taken from where the process is now, so that
    // every start and the cleanup reach the same file even after the host
    // has changed directory.  Where the current directory cannot be had,
    // the relative name is kept.
    if (path.front() != '/') {
        std::string cwd(4096, '\0');
        if (kwos_current_directory(cwd.data(), cwd.size()) == 0) {
            cwd.resize(std::strlen(cwd.c_str()));
            path = cwd + (cwd.back() == '/' ? "" : "/") + path;
        }
    }
    if (path.back() != '/') path += '/';
    char leaf[32];
    std::snprintf(leaf, sizeof leaf, "KWPL%lx.MID", static_cast<unsigned long>(kwos_process_id()));
    path += leaf;
    if (path.size() >= kTempNameSize) return false;
    std::memcpy(name, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace kw::play
